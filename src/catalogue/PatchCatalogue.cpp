#include "catalogue/PatchCatalogue.h"

using namespace Qt::StringLiterals;

namespace patchwell {

QStringList PatchRowTexts(int serial, const PatchEntry& entry, const QString& osVersionShown)
{
    // Appended one by one: a list made from an initializer list copies every text twice,
    // which a search listing a hundred thousand rows feels.
    QStringList texts;
    texts.reserve(11);
    texts.append(QString::number(serial));
    texts.append(entry.osBit);
    texts.append(osVersionShown);
    texts.append(entry.kbArticle);
    texts.append(QString());
    texts.append(entry.severity);
    texts.append(entry.fileSizeText);
    texts.append(entry.msBulletin);
    texts.append(entry.description);
    texts.append(entry.url);
    texts.append(entry.fileSizeBytesText);
    return texts;
}

QStringList PatchRowTexts(int serial, const PatchEntry& entry)
{
    return PatchRowTexts(serial, entry, entry.osVersion);
}

void PatchCatalogue::AddVersionName(const QString& name)
{
    m_osVersionNames.try_emplace(name, 1);
}

QStringList PatchCatalogue::AddListedPatch(const PatchEntry& entry, int serial)
{
    m_rowsBySerial.try_emplace(serial, entry);
    return PatchRowTexts(serial, entry);
}

void PatchCatalogue::RecordDownloadedPatch(const PatchEntry& entry)
{
    m_downloadedPatches.try_emplace(entry.url, entry);
}

QStringList PatchCatalogue::SelectionNames() const
{
    QStringList names;
    names.reserve(static_cast<qsizetype>(m_osVersionNames.size()) + 1);
    for (const auto& [name, unused] : m_osVersionNames)
        names.append(name);
    names.append(u"All"_s);
    return names;
}

void PatchCatalogue::MergeWindowsLoad(PatchCatalogue&& loaded, bool bulk)
{
    m_osVersionNames = std::move(loaded.m_osVersionNames);
    if (!bulk)
        m_patchesByOsVersion = std::move(loaded.m_patchesByOsVersion);
    if (m_rowsBySerial.empty())
        m_rowsBySerial = std::move(loaded.m_rowsBySerial);
    else
        m_rowsBySerial.merge(loaded.m_rowsBySerial);
    if (m_downloadedPatches.empty())
        m_downloadedPatches = std::move(loaded.m_downloadedPatches);
    else
        m_downloadedPatches.merge(loaded.m_downloadedPatches);
}

} // namespace patchwell
