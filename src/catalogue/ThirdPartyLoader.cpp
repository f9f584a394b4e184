#include "catalogue/ThirdPartyLoader.h"

#include "catalogue/DatabaseText.h"
#include "catalogue/FieldTokenizer.h"
#include "platform/PrivateProfile.h"
#include "transfer/DatabaseFetch.h"
#include "transfer/FrontEnd.h"
#include "transfer/RemoteSize.h"

#include <algorithm>
#include <exception>
#include <limits>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr auto kApplications = u"Applications";
constexpr auto kCount = u"cnt";

// The largest n of a "<prefix>n=" line anywhere in the text: no such key above it can
// be present, however large a count announces.
qint64 LargestNumberedKey(const DatabaseText& text, QStringView prefix)
{
    qint64 largest = 0;
    text.ForEachLine([&](QStringView line) {
        line = line.trimmed();
        if (!line.startsWith(prefix, Qt::CaseInsensitive))
            return true;
        line = line.sliced(prefix.size());
        qsizetype digits = 0;
        while (digits < line.size() && line[digits] >= u'0' && line[digits] <= u'9')
            ++digits;
        if (digits == 0 || !line.sliced(digits).trimmed().startsWith(u'='))
            return true;
        bool ok = false;
        const qint64 number = line.first(digits).toLongLong(&ok);
        largest = ok ? std::max(largest, number) : std::numeric_limits<qint64>::max();
        return true;
    });
    return largest;
}

int CountOf(const IniDocument& document, QStringView section)
{
    return PrivateProfile::LeadingNumber(document.Value(section, kCount).value_or(QString()))
        .value_or(0);
}

} // namespace

QString ThirdPartyUrl(const QString& value)
{
    if (value.contains(u"http://"_s, Qt::CaseInsensitive) ||
        value.startsWith(u"https://"_s, Qt::CaseInsensitive))
        return value;
    return u"http://"_s + value;
}

QString ApplicationName(const QString& value)
{
    qsizetype start = 0;
    while (start < value.size() && value[start] == u'#')
        ++start;
    const qsizetype end = value.indexOf(u'#', start);
    return value.mid(start, end < 0 ? -1 : end - start);
}

ThirdPartyLoader::ThirdPartyLoader(const Settings& settings, FrontEnd& frontEnd,
                                   std::stop_token stop, Commit commit,
                                   std::atomic<bool>& modeChosen)
    : m_settings(settings), m_frontEnd(frontEnd), m_stop(stop), m_commit(std::move(commit)),
      m_modeChosen(modeChosen), m_transfer(TransferOptions::FromSettings(settings)),
      m_rows(frontEnd, stop)
{}

ThirdPartyLoader::~ThirdPartyLoader() = default;

LoadOutcome ThirdPartyLoader::LoadThirdPartyCatalogue(bool bulk)
{
    try {
        return Run(bulk);
    } catch (const std::exception&) {
        // Out of memory or the like: the load ends here, keeping what it built. The
        // controls are handed back as at a normal end, so that the next load can start.
        if (Stopped())
            return LoadOutcome::Stopped;
        const auto attempt = [](auto step) {
            try {
                step();
            } catch (const std::exception&) {
            }
        };
        attempt([&] { m_rows.Flush(); });
        attempt([&] { HandOver(bulk); });
        if (!bulk) {
            attempt([&] { RestoreControls(); });
            if (!Stopped())
                m_modeChosen = false;
        }
        return LoadOutcome::Failed;
    }
}

LoadOutcome ThirdPartyLoader::Run(bool bulk)
{
    if (Stopped())
        return LoadOutcome::Stopped;
    m_frontEnd.RemoveAllRows();
    m_catalogue.m_osVersionNames.clear();
    if (!bulk) {
        for (Control control : {Control::LoadingLabel, Control::Download, Control::ComboOsBit,
                                Control::ComboOsVersion, Control::Search, Control::SelectAll,
                                Control::Pause, Control::Load, Control::Browse, Control::ImportPath,
                                Control::OsVersionLabel, Control::OsBitLabel}) {
            if (Stopped())
                return LoadOutcome::Stopped;
            m_frontEnd.SetVisible(control, true);
        }
    }

    for (DatabaseFile file : {DatabaseFile::ThirdPartyApps, DatabaseFile::ThirdPartyUrls}) {
        if (Stopped())
            return LoadOutcome::Stopped;
        DecryptDatabase(m_settings, file);
    }

    const QString appsPath = PlainCopyPath(m_settings, DatabaseFile::ThirdPartyApps);
    const auto apps = PrivateProfile::Load(appsPath);
    const auto appsText = DatabaseText::Read(appsPath);
    const int applicationCount = apps ? CountOf(*apps, kApplications) : 0;
    if (Stopped())
        return LoadOutcome::Stopped;
    if (applicationCount <= 0 || !appsText) {
        ReportDatabaseNotFound();
        return Stopped() ? LoadOutcome::Stopped : LoadOutcome::DatabaseNotFound;
    }

    const qint64 lastApplication =
        std::min<qint64>(applicationCount, LargestNumberedKey(*appsText, {}));
    for (qint64 i = 1; i <= lastApplication; ++i) {
        if (Stopped())
            return LoadOutcome::Stopped;
        const QString name =
            ApplicationName(apps->Value(kApplications, QString::number(i)).value_or(QString()));
        if (!name.isEmpty())
            m_catalogue.AddVersionName(name);
    }

    m_urls = PrivateProfile::Load(PlainCopyPath(m_settings, DatabaseFile::ThirdPartyUrls));
    m_sizes = std::make_unique<PatchSizeCache>(SizeCachePath(m_settings));
    const qint64 largestUpdate = LargestNumberedKey(*appsText, u"UPD");
    // A copy: the walk reads names while the catalogue it came from is being filled.
    const auto applications = m_catalogue.m_osVersionNames;
    for (const auto& [application, unused] : applications) {
        const qint64 lastUpdate = std::min<qint64>(CountOf(*apps, application), largestUpdate);
        for (qint64 j = 1; j <= lastUpdate; ++j) {
            if (Stopped())
                return LoadOutcome::Stopped;
            const auto value = apps->Value(application, u"UPD"_s + QString::number(j));
            if (value && !value->isEmpty())
                ProcessUpdate(application, *value, bulk);
        }
    }
    if (Stopped())
        return LoadOutcome::Stopped;

    m_rows.Flush();
    PatchCatalogue names;
    names.m_osVersionNames = m_catalogue.m_osVersionNames;
    // Handed over before the combos fill, so that whatever reacts to them sees this load.
    if (Stopped() || !HandOver(bulk))
        return LoadOutcome::Stopped;
    names.FillSelectionCombos(m_frontEnd);
    if (bulk)
        return Stopped() ? LoadOutcome::Stopped : LoadOutcome::Completed;
    RestoreControls();
    if (Stopped())
        return LoadOutcome::Stopped;
    m_modeChosen = false;
    return LoadOutcome::Completed;
}

void ThirdPartyLoader::ProcessUpdate(const QString& application, const QString& value, bool bulk)
{
    FieldTokenizer tokens(value);
    const auto identifier = tokens.Next(u',');
    const auto severity = tokens.Next(u',');
    const auto bulletin = tokens.Next(u',');
    if (!identifier || !severity || !bulletin)
        return;
    const auto description = tokens.Next(u',');

    QString urlValue;
    if (m_urls) {
        if (auto found = m_urls->Value(*identifier, application))
            urlValue = std::move(*found);
    }
    if (urlValue.size() < 2)
        return;

    PatchEntry entry;
    entry.osVersion = application;
    entry.kbArticle = identifier->toString();
    entry.severity = severity->toString();
    entry.msBulletin = bulletin->toString();
    entry.description = description ? description->toString() : QString();
    entry.url = ThirdPartyUrl(urlValue);

    std::int64_t size = 0;
    m_sizes->Lookup(entry.kbArticle, application, size, entry.fileSizeText);
    if (size == 0) {
        size = QueryRemoteSize(entry.url, entry.fileSizeText, m_transfer, m_stop);
        if (Stopped())
            return;
        m_sizes->Store(entry.kbArticle, application, size);
    }
    entry.fileSizeBytes = size;
    entry.fileSizeBytesText = QString::number(size);

    if (IsAlreadyDownloaded(m_settings.programFolder, entry.url, size, entry.kbArticle, application,
                            1)) {
        m_catalogue.RecordDownloadedPatch(entry);
    } else if (!bulk) {
        ++m_serial;
        m_rows.Add(m_catalogue.AddListedPatch(entry, m_serial));
    }
}

bool ThirdPartyLoader::HandOver(bool bulk)
{
    if (m_handedOver)
        return true;
    m_handedOver = true;
    return m_commit ? m_commit(std::move(m_catalogue), bulk) : true;
}

void ThirdPartyLoader::RestoreControls()
{
    for (Control control : {Control::SelectAll, Control::ComboOsBit, Control::ComboOsVersion,
                            Control::Search, Control::Download}) {
        if (Stopped())
            return;
        m_frontEnd.SetEnabled(control, true);
    }
    if (Stopped())
        return;
    m_frontEnd.SetVisible(Control::LoadingLabel, false);
    for (Control control : {Control::RadioImportDb, Control::RadioThirdParty,
                            Control::RadioLoadFromDb, Control::RadioDownloadPatches}) {
        if (Stopped())
            return;
        m_frontEnd.SetEnabled(control, true);
    }
}

void ThirdPartyLoader::ReportDatabaseNotFound()
{
    if (Stopped())
        return;
    m_frontEnd.ShowMessage(u"Database not found"_s, MessageIcon::Error);
    for (Control control : {Control::Cancel, Control::Download}) {
        if (Stopped())
            return;
        m_frontEnd.SetEnabled(control, false);
    }
    if (Stopped())
        return;
    m_frontEnd.SetVisible(Control::LoadingLabel, false);
    for (Control control : {Control::RadioImportDb, Control::RadioThirdParty,
                            Control::RadioDownloadPatches, Control::RadioLoadFromDb}) {
        if (Stopped())
            return;
        m_frontEnd.SetEnabled(control, true);
    }
    if (!Stopped())
        m_modeChosen = false;
}

} // namespace patchwell
