#include "catalogue/OsPatchLoader.h"

#include "catalogue/DatabaseText.h"
#include "catalogue/FieldTokenizer.h"
#include "platform/PrivateProfile.h"
#include "transfer/DatabaseFetch.h"
#include "transfer/FrontEnd.h"
#include "transfer/RemoteSize.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <exception>
#include <future>
#include <limits>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

struct SectionHeader
{
    QStringView text;
    QStringView firstName;
    QStringView secondName;
    QStringView version;
};

// Tried in this order; the first text found anywhere in the line wins.
constexpr std::array<SectionHeader, 8> kSectionHeaders = {{
    {u"[22H2]", u"WIN10_22H2", u"WIN11_22H2", u"22H2"},
    {u"[21H2]", u"WIN10_21H2", {}, u"21H2"},
    {u"[21H1]", u"WIN10_21H1", {}, u"21H1"},
    {u"[20H2]", u"WIN10_20H2", {}, u"20H2"},
    {u"[2019]", u"2019", {}, u"2019"},
    {u"[2022]", {}, {}, u"2022"},
    {u"[2016]", u"2016", {}, u"2016"},
    {u"[LTSB_1607]", u"LTSB_1607", {}, u"LTSB_1607"},
}};

const SectionHeader* MatchSectionHeader(QStringView line)
{
    // Every header text starts with "[": lines without one are patch lines.
    if (!line.contains(u'['))
        return nullptr;
    for (const SectionHeader& header : kSectionHeaders) {
        if (line.contains(header.text, Qt::CaseInsensitive))
            return &header;
    }
    return nullptr;
}

bool HasScheme(const QString& url)
{
    return url.startsWith(u"http://"_s, Qt::CaseInsensitive) ||
           url.startsWith(u"https://"_s, Qt::CaseInsensitive);
}

QString DuplicateKey(const PatchEntry& entry)
{
    return entry.kbArticle.toCaseFolded() + QChar(u'\n') + entry.url.toCaseFolded() + QChar(u'\n') +
           entry.description.toCaseFolded();
}

// The largest number that starts a "number=" line anywhere in the text: no numbered key
// above it can be present, however large the announced count.
qint64 LargestNumberedKey(const DatabaseText& text)
{
    qint64 largest = 0;
    text.ForEachLine([&](QStringView line) {
        line = line.trimmed();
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

constexpr std::array<DatabaseFile, 6> kUnscrambleOrder = {
    DatabaseFile::Win10Patches,   DatabaseFile::Win10Urls,     DatabaseFile::ThirdPartyApps,
    DatabaseFile::ThirdPartyUrls, DatabaseFile::OsVersionUrls, DatabaseFile::OsVersions,
};

} // namespace

OsPatchLoader::OsPatchLoader(const Settings& settings, FrontEnd& frontEnd, std::stop_token stop,
                             Commit commit, std::atomic<bool>& modeChosen)
    : m_settings(settings), m_frontEnd(frontEnd), m_stop(stop), m_commit(std::move(commit)),
      m_modeChosen(modeChosen), m_transfer(TransferOptions::FromSettings(settings)),
      m_rows(frontEnd, stop)
{}

OsPatchLoader::~OsPatchLoader() = default;

LoadOutcome OsPatchLoader::LoadOsPatchDatabase(bool bulk)
{
    try {
        return Run(bulk);
    } catch (const std::exception&) {
        // Out of memory or the like: the load ends here, keeping what it built, and
        // leaves the controls as a finished load does so that the next load can start.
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
        if (!bulk)
            attempt([&] { RestoreControls(); });
        if (!Stopped())
            m_modeChosen = false;
        return LoadOutcome::Failed;
    }
}

LoadOutcome OsPatchLoader::Run(bool bulk)
{
    if (Stopped())
        return LoadOutcome::Stopped;
    m_frontEnd.RemoveAllRows();
    m_catalogue.m_osVersionNames.clear();
    if (!bulk) {
        for (Control control : {Control::Download, Control::ComboOsBit, Control::ComboOsVersion,
                                Control::Search, Control::SelectAll, Control::Pause, Control::Load,
                                Control::Browse, Control::ImportPath, Control::OsVersionLabel,
                                Control::OsBitLabel, Control::LoadingLabel}) {
            if (Stopped())
                return LoadOutcome::Stopped;
            m_frontEnd.SetVisible(control, true);
        }
    }

    for (DatabaseFile file : kUnscrambleOrder) {
        if (Stopped())
            return LoadOutcome::Stopped;
        DecryptDatabase(m_settings, file);
    }

    const auto patchList =
        DatabaseText::Read(PlainCopyPath(m_settings, DatabaseFile::Win10Patches));
    if (Stopped())
        return LoadOutcome::Stopped;
    if (!patchList) {
        ReportDatabaseNotFound();
        return Stopped() ? LoadOutcome::Stopped : LoadOutcome::DatabaseNotFound;
    }

    // The three look-up files are parsed side by side: on a large catalogue parsing them
    // is most of the load's time.
    auto sizes = std::async(std::launch::async, [path = SizeCachePath(m_settings)] {
        return std::make_unique<PatchSizeCache>(path);
    });
    auto versionUrls = std::async(std::launch::async,
                                  [path = PlainCopyPath(m_settings, DatabaseFile::OsVersionUrls)] {
                                      return PrivateProfile::Load(path);
                                  });
    m_urls = PrivateProfile::Load(PlainCopyPath(m_settings, DatabaseFile::Win10Urls));
    ListPackageTree();
    m_sizes = sizes.get();
    versionUrls.get();
    SetCurrentVersion(QString());

    patchList->ForEachLine([&](QStringView line) {
        if (Stopped())
            return false;
        if (const SectionHeader* header = MatchSectionHeader(line)) {
            for (QStringView name : {header->firstName, header->secondName}) {
                if (!name.isEmpty())
                    m_catalogue.AddVersionName(name.toString());
            }
            SetCurrentVersion(header->version.toString());
            return true;
        }
        if (CountCommas(line) != 3)
            return true;
        const auto fields = ParsePatchLine(line);
        if (!fields)
            return true;
        m_entry.kbArticle = fields->kbArticle.toString();
        m_entry.severity = fields->severity.toString();
        m_entry.msBulletin = fields->msBulletin.toString();
        m_entry.description = fields->description.toString();
        for (const Variant& variant : m_variants) {
            if (Stopped())
                return false;
            ProcessPatchVariant(variant, bulk);
        }
        return true;
    });
    if (Stopped())
        return LoadOutcome::Stopped;

    if (!bulk)
        LoadOsVersionsDatabase(false);
    m_rows.Flush();
    PatchCatalogue names;
    names.m_osVersionNames = m_catalogue.m_osVersionNames;
    // Handed over before the combos fill, so that whatever reacts to them sees this load.
    if (Stopped() || !HandOver(bulk))
        return LoadOutcome::Stopped;

    if (Stopped())
        return LoadOutcome::Stopped;
    names.FillSelectionCombos(m_frontEnd);
    if (!bulk) {
        if (Stopped())
            return LoadOutcome::Stopped;
        RestoreControls();
    }
    if (Stopped())
        return LoadOutcome::Stopped;
    m_modeChosen = false;
    return LoadOutcome::Completed;
}

void OsPatchLoader::SetCurrentVersion(const QString& version)
{
    m_currentVersion = version;
    m_variants.clear();
    if (version == u"2022"_s) {
        m_variants.push_back({version + u"X6421H2"_s, u"X64"_s, u"2022_21H2"_s, u"2022_21H2"_s});
        m_variants.push_back({version + u"X6422H2"_s, u"X64"_s, u"2022_22H2"_s, u"2022_22H2"_s});
    } else if (version == u"2019"_s || version == u"2016"_s || version == u"LTSB_1607"_s) {
        m_variants.push_back({version + u"X64"_s, u"X64"_s, version, {}});
    } else {
        m_variants.push_back({u"WIN10X64"_s + version, u"X64"_s, u"WIN10_"_s + version, {}});
        m_variants.push_back({u"WIN10"_s + version, u"X86"_s, u"WIN10_"_s + version, {}});
        m_variants.push_back({u"WIN11X64"_s + version, u"X64"_s, u"WIN11_"_s + version, {}});
    }
}

void OsPatchLoader::ProcessPatchVariant(const Variant& variant, bool bulk)
{
    QString url;
    if (m_urls) {
        if (auto value = m_urls->Value(m_entry.kbArticle, variant.key))
            url = std::move(*value);
    }
    if (url.size() < 2)
        return;
    m_entry.osBit = variant.osBit;
    m_entry.osVersion = variant.osVersion;
    if (!variant.nameToAdd.isEmpty())
        m_catalogue.AddVersionName(variant.nameToAdd);

    const std::int64_t size = SizeOf(m_entry.kbArticle, variant.key, {url}, m_entry.fileSizeText);
    if (Stopped())
        return;
    m_entry.fileSizeBytes = size;
    m_entry.fileSizeBytesText = QString::number(size);
    m_entry.url = url;

    if (MayBeDownloaded(url, size, m_entry.kbArticle, variant.key)) {
        m_catalogue.RecordDownloadedPatch(m_entry);
    } else if (!bulk) {
        ++m_serial;
        m_rows.Add(m_catalogue.AddListedPatch(m_entry, m_serial));
    }
}

std::int64_t OsPatchLoader::SizeOf(const QString& section, const QString& key,
                                   const std::vector<QString>& addresses, QString& sizeText)
{
    std::int64_t size = 0;
    m_sizes->Lookup(section, key, size, sizeText);
    if (size != 0)
        return size;
    for (const QString& address : addresses) {
        size = QueryRemoteSize(address, sizeText, m_transfer, m_stop);
        if (Stopped())
            return 0;
        if (size != 0)
            break;
    }
    m_sizes->Store(section, key, size);
    return size;
}

void OsPatchLoader::LoadOsVersionsDatabase(bool bulk)
{
    if (!bulk) {
        m_catalogue.m_patchesByOsVersion.clear();
        m_filedUnderName.clear();
    }
    const QString versionsPath = PlainCopyPath(m_settings, DatabaseFile::OsVersions);
    const auto versions = PrivateProfile::Load(versionsPath);
    if (!versions)
        return;
    const int count =
        PrivateProfile::LeadingNumber(versions->Value(u"OsVersions", u"count").value_or(QString()))
            .value_or(0);
    if (count <= 0)
        return;
    const auto text = DatabaseText::Read(versionsPath);
    if (!text)
        return;
    const qint64 lastKey = std::min<qint64>(count, LargestNumberedKey(*text));
    for (qint64 i = 1; i <= lastKey; ++i) {
        if (Stopped())
            return;
        const QString name = versions->Value(u"OsVersions", QString::number(i)).value_or(u"NULL"_s);
        if (name.compare(u"NULL"_s, Qt::CaseInsensitive) != 0)
            m_catalogue.AddVersionName(name);
    }

    if (!m_sizes)
        m_sizes = std::make_unique<PatchSizeCache>(SizeCachePath(m_settings));
    if (!m_treeSections)
        ListPackageTree();
    m_urls = PrivateProfile::Load(PlainCopyPath(m_settings, DatabaseFile::OsVersionUrls));

    text->ForEachLine([&](QStringView line) {
        if (Stopped())
            return false;
        if (CountCommas(line) != 3 || line.contains(u"[DATA]", Qt::CaseInsensitive))
            return true;
        const auto fields = ParsePatchLine(line);
        if (!fields)
            return true;
        for (const auto& [name, unused] : m_catalogue.m_osVersionNames) {
            if (Stopped())
                return false;
            ProcessVersionVariant(name, *fields, bulk);
        }
        return true;
    });
}

void OsPatchLoader::ProcessVersionVariant(const QString& name, const PatchLineFields& fields,
                                          bool bulk)
{
    std::optional<QString> url;
    if (m_urls)
        url = m_urls->Value(fields.kbArticle, name);
    if (!url || url->contains(u"NULL"_s, Qt::CaseInsensitive))
        return;

    PatchEntry entry;
    entry.kbArticle = fields.kbArticle.toString();
    entry.severity = fields.severity.toString();
    entry.msBulletin = fields.msBulletin.toString();
    entry.description = fields.description.toString();
    entry.url = *url;
    const QString duplicateKey = DuplicateKey(entry);
    const auto filed = m_filedUnderName.constFind(name);
    if (filed != m_filedUnderName.cend() && filed->contains(duplicateKey))
        return;

    entry.osBit = name.contains(u"X64"_s) ? u"X64"_s : u"X86"_s;
    const std::vector<QString> addresses =
        HasScheme(*url) ? std::vector<QString>{*url}
                        : std::vector<QString>{u"https://"_s + *url, u"http://"_s + *url};
    const std::int64_t size = SizeOf(entry.kbArticle, name, addresses, entry.fileSizeText);
    if (Stopped())
        return;
    entry.fileSizeBytesText = QString::number(size);

    if (MayBeDownloaded(*url, size, entry.kbArticle, name)) {
        PatchEntry downloaded = entry;
        downloaded.osVersion = name;
        downloaded.fileSizeBytes = size;
        m_catalogue.RecordDownloadedPatch(downloaded);
    } else if (!bulk) {
        ++m_serial;
        m_rows.Add(PatchRowTexts(m_serial, entry, name));
        m_catalogue.m_patchesByOsVersion[name].push_back(std::move(entry));
        m_filedUnderName[name].insert(duplicateKey);
    }
}

void OsPatchLoader::ListPackageTree()
{
    QSet<QString> sections;
    QDir tree(m_settings.programFolder + u'/' + QString::fromLatin1(kPackageTreeFolder));
    for (const QString& name : tree.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        sections.insert(name.toCaseFolded());
    m_treeSections = std::move(sections);
}

bool OsPatchLoader::MayBeDownloaded(const QString& url, std::int64_t size, const QString& section,
                                    const QString& key) const
{
    if (size == 0)
        return false;
    if (m_treeSections &&
        (m_treeSections->isEmpty() || !m_treeSections->contains(section.toCaseFolded())))
        return false;
    return IsAlreadyDownloaded(m_settings.programFolder, url, size, section, key, 0);
}

bool OsPatchLoader::HandOver(bool bulk)
{
    if (m_handedOver)
        return true;
    m_handedOver = true;
    return m_commit ? m_commit(std::move(m_catalogue), bulk) : true;
}

void OsPatchLoader::RestoreControls()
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

void OsPatchLoader::ReportDatabaseNotFound()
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
