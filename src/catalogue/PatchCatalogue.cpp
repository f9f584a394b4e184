/*
 * Keeps the listed patches as three parallel columns (row texts, serials, sizes) and joins the
 * catalogue of a finished load into the one held. Texts go in through RowTextsOf and come back out
 * through Entry, so both depend on the order of RowText. Serials are kept strictly ascending,
 * which lets Find search by halving; an entry that would break the order sends the whole list
 * through Rebuild. Wherever two entries compete for one serial or key, the one already there
 * stays.
 */
#include "catalogue/PatchCatalogue.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// RowTextsOf returns pointers, so the empty mark column needs a text that outlives the call.
const QString kNoText;

// In RowText order.
std::array<const QString*, kRowTextCount> RowTextsOf(const PatchEntry& entry,
                                                     const QString& osVersionShown)
{
    // Pointers into the arguments: the result may be used only while entry and osVersionShown both
    // live.
    return {&entry.osBit,    &osVersionShown,         &entry.kbArticle,  &kNoText,
            &entry.severity, &entry.fileSizeText,     &entry.msBulletin, &entry.description,
            &entry.url,      &entry.fileSizeBytesText};
}

} // namespace

void AppendRowTexts(RowTable& table, const PatchEntry& entry, const QString& osVersionShown)
{
    const auto texts = RowTextsOf(entry, osVersionShown);
    table.Append(texts.data(), texts.size());
}

QStringList PatchRowTexts(int serial, const PatchEntry& entry, const QString& osVersionShown)
{
    // Appended one by one: a list made from an initializer list copies every text twice,
    // which a search listing a hundred thousand rows feels.
    QStringList texts;
    // One more than the row texts, for the serial number in front.
    texts.reserve(kRowTextCount + 1);
    texts.append(QString::number(serial));
    for (const QString* text : RowTextsOf(entry, osVersionShown))
        texts.append(*text);
    return texts;
}

QStringList PatchRowTexts(int serial, const PatchEntry& entry)
{
    return PatchRowTexts(serial, entry, entry.osVersion);
}

// Index i means the same patch in all three columns, so they are emptied together.
void ListedPatches::clear()
{
    m_texts = RowTable(kRowTextCount);
    m_serials.clear();
    m_sizes.clear();
}

// A serial above the last one is simply appended. With 1, 2 and 5 listed, adding 6 appends, adding
// 5 returns false, and adding 3 rebuilds the list as 1, 2, 3, 5.
bool ListedPatches::Add(int serial, const PatchEntry& entry)
{
    if (!m_serials.empty() && serial <= m_serials.back()) {
        if (std::binary_search(m_serials.begin(), m_serials.end(), serial))
            return false;
        // Out of order: only a catalogue put together by hand files patches so.
        std::vector<std::pair<int, PatchEntry>> entries;
        entries.reserve(size() + 1);
        for (std::size_t index = 0; index < size(); ++index)
            entries.emplace_back(m_serials[index], Entry(index));
        entries.emplace_back(serial, entry);
        Rebuild(std::move(entries));
        return true;
    }
    AppendRowTexts(m_texts, entry, entry.osVersion);
    m_serials.push_back(serial);
    m_sizes.push_back(entry.fileSizeBytes);
    return true;
}

void ListedPatches::Merge(ListedPatches&& other)
{
    // Nothing can collide with an empty list, so the other one is taken whole instead of being
    // rebuilt entry by entry.
    if (empty()) {
        *this = std::move(other);
        return;
    }
    if (other.empty())
        return;
    std::vector<std::pair<int, PatchEntry>> entries;
    entries.reserve(size() + other.size());
    // This list goes in first: the stable sort in Rebuild then leaves its entry ahead of the
    // other's for a shared serial.
    for (const ListedPatches* patches : {this, &other}) {
        for (std::size_t index = 0; index < patches->size(); ++index)
            entries.emplace_back(patches->m_serials[index], patches->Entry(index));
    }
    Rebuild(std::move(entries));
    other.clear();
}

// Takes its entries by value, since they are read out of the columns that clear() empties. The
// sorted serials, stripped of repeats, put each Add on its appending path, so Add does not call
// back into here.
void ListedPatches::Rebuild(std::vector<std::pair<int, PatchEntry>> entries)
{
    // Stable: of two entries with one serial, the one listed first stays.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    clear();
    for (const auto& [serial, entry] : entries) {
        if (m_serials.empty() || serial != m_serials.back())
            Add(serial, entry);
    }
}

// The index must be below size(), as m_sizes is read unchecked. No column holds the source, so the
// entry returned has the default, PackageSource::Windows.
PatchEntry ListedPatches::Entry(std::size_t index) const
{
    const auto row = static_cast<qsizetype>(index);
    const auto text = [&](RowText column) { return m_texts.Text(row, column); };
    PatchEntry entry;
    entry.osBit = text(kOsBitText);
    entry.osVersion = text(kOsVersionText);
    entry.kbArticle = text(kKbArticleText);
    entry.msBulletin = text(kBulletinText);
    entry.severity = text(kSeverityText);
    entry.description = text(kDescriptionText);
    entry.url = text(kUrlText);
    entry.fileSizeText = text(kSizeText);
    entry.fileSizeBytesText = text(kSizeBytesText);
    entry.fileSizeBytes = m_sizes[index];
    return entry;
}

std::optional<PatchEntry> ListedPatches::Find(int serial) const
{
    // Gives the first serial not below the one sought, which may be a larger one; hence the second
    // test.
    const auto at = std::lower_bound(m_serials.begin(), m_serials.end(), serial);
    if (at == m_serials.end() || *at != serial)
        return std::nullopt;
    return Entry(static_cast<std::size_t>(at - m_serials.begin()));
}

bool ListedPatches::operator==(const ListedPatches& other) const
{
    // Equal serials also mean equal row counts, so the loop below can read the other table by the
    // same row numbers.
    if (m_serials != other.m_serials || m_sizes != other.m_sizes)
        return false;
    for (qsizetype row = 0; row < m_texts.RowCount(); ++row) {
        for (int column = 0; column < kRowTextCount; ++column) {
            if (m_texts.Text(row, column) != other.m_texts.Text(row, column))
                return false;
        }
    }
    return true;
}

void PatchCatalogue::AddVersionName(const QString& name)
{
    // The value 1 carries nothing: the map serves as a sorted set of names.
    m_osVersionNames.try_emplace(name, 1);
}

void PatchCatalogue::RecordDownloadedPatch(const PatchEntry& entry, const QString& file)
{
    // The file is part of the key, so one URL found in two folders gives two records, while a
    // second find of the same pair changes nothing.
    m_downloadedPatches.try_emplace(DownloadedKey{entry.url, file}, entry);
}

QStringList PatchCatalogue::VersionNames() const
{
    QStringList names;
    names.reserve(static_cast<qsizetype>(m_osVersionNames.size()));
    for (const auto& [name, unused] : m_osVersionNames)
        names.append(name);
    return names;
}

void PatchCatalogue::MergeWindowsLoad(PatchCatalogue&& loaded, OsVersionsPatches patches)
{
    m_osVersionNames = std::move(loaded.m_osVersionNames);
    // With Kept, OS-versions patches in the loaded catalogue are ignored.
    if (patches == OsVersionsPatches::Replaced)
        m_patchesByOsVersion = std::move(loaded.m_patchesByOsVersion);
    m_listed.Merge(std::move(loaded.m_listed));
    // The shortcut gives the same result as merging into an empty map. Otherwise merge moves over
    // the records whose key is missing here and leaves the rest behind in loaded.
    if (m_downloadedPatches.empty())
        m_downloadedPatches = std::move(loaded.m_downloadedPatches);
    else
        m_downloadedPatches.merge(loaded.m_downloadedPatches);
}

} // namespace patchwell
