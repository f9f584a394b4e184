/*
 * Turns the decrypted Windows patch list, and for a listing the OS-versions database too, into
 * entries of one catalogue. In the patch list a header line sets the current version and with it
 * the variants; a patch line is then tried against those variants, whose keys pick URLs out of the
 * patch's section. An entry is filed once its size is known, at once from the cache or later
 * through the callback given to WithSizeOf, as downloaded if the package tree holds it and as a
 * row if a listing wants it. SettleSizes therefore has to come before the hand-over. Both passes
 * share m_urls and m_sizes, and the second also uses the version names gathered by the first.
 */
#include "catalogue/OsPatchLoader.h"

#include "catalogue/DatabaseText.h"
#include "catalogue/FieldTokenizer.h"
#include "catalogue/LoadObserver.h"
#include "model/PackageTree.h"
#include "platform/PrivateProfile.h"
#include "transfer/DatabaseFetch.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <future>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// What one header line means: up to two names for the version filter, where an empty one adds
// nothing, and the version from which SetCurrentVersion builds the URL keys.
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

// The pointer returned leads into the constant table, so it stays valid after the line is gone.
// Case is ignored and the text may stand anywhere in the line: "x [ltsb_1607]" matches the last
// row.
const SectionHeader* MatchSectionHeader(QStringView line)
{
    // Every header text starts with "[": lines without one are patch lines.
    if (!line.contains(u'['))
        return nullptr;
    for (const SectionHeader& header : kSectionHeaders) {
        if (line.contains(header.text, Qt::CaseInsensitive))
            return &header;
    }
    // A bracket alone does not make a header: a patch line with, say, "[x64]" in its description
    // ends up here and is still read as a patch.
    return nullptr;
}

bool HasScheme(const QString& url)
{
    return url.startsWith(u"http://"_s, Qt::CaseInsensitive) ||
           url.startsWith(u"https://"_s, Qt::CaseInsensitive);
}

// Entries alike in kbArticle, url and description, without regard to case, are one entry.
QString DuplicateKeyOf(const QString& foldedKbArticle, const QString& url,
                       const QString& foldedDescription)
{
    // The line breaks keep the parts from running together: without them article "KB1" with URL
    // "2a" would give the same key as "KB12" with "a". The URL is folded here, while the other two
    // must arrive folded.
    return foldedKbArticle + QChar(u'\n') + url.toCaseFolded() + QChar(u'\n') + foldedDescription;
}

// Must give the same text as the key ProcessVersionVariant builds from a line's folded texts,
// because IsFiled compares the two.
QString DuplicateKey(const PatchEntry& entry)
{
    return DuplicateKeyOf(entry.kbArticle.toCaseFolded(), entry.url,
                          entry.description.toCaseFolded());
}

} // namespace

OsPatchLoader::OsPatchLoader(const Settings& settings, LoadObserver& observer, std::stop_token stop,
                             Commit commit, std::atomic<bool>& modeChosen, PauseGate* pauseGate)
    : LoaderBase(CatalogueKind::Windows, settings, observer, stop, &modeChosen, pauseGate),
      m_commit(std::move(commit))
{}

OsPatchLoader::~OsPatchLoader() = default;

LoadOutcome OsPatchLoader::LoadOsPatchDatabase(LoadPurpose purpose)
{
    // Set before Run starts, since both Run and the failure path pass it on to HandOver.
    m_purpose = purpose;
    return Guarded([&] { return Run(); },
                   [&] {
                       // What was gathered before the failure is still offered to the commit,
                       // ahead of the report that the load ended. Each step has its own Attempt,
                       // apart from the release of the mode, which is left out once a stop was
                       // asked for.
                       Attempt([&] { HandOver(m_commit, m_purpose); });
                       if (Listing())
                           Attempt([&] { ReportEnded(LoadOutcome::Failed); });
                       if (!Stopped())
                           ReleaseMode();
                   });
}

LoadOutcome OsPatchLoader::Run()
{
    if (!BeginLoad())
        return LoadOutcome::Stopped;
    if (!ReportStarted())
        return LoadOutcome::Stopped;
    // Everything below reads the plain copies, including LoadOsVersionsDatabase, so all the files
    // are decrypted up front.
    if (!DecryptDatabases({DatabaseFile::Win10Patches, DatabaseFile::Win10Urls,
                           DatabaseFile::ThirdPartyApps, DatabaseFile::ThirdPartyUrls,
                           DatabaseFile::OsVersionUrls, DatabaseFile::OsVersions}))
        return LoadOutcome::Stopped;

    auto patchList = DatabaseText::Read(PlainCopyPath(m_settings, DatabaseFile::Win10Patches));
    // Tested before the null check, so that a load stopped during the read ends as stopped and is
    // not reported as a missing database.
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
                                      return PrivateProfile::Load(path).ValueOr(nullptr);
                                  });
    // Parsed on this thread while the two tasks run. If the file cannot be loaded, m_urls is null.
    m_urls =
        PrivateProfile::Load(PlainCopyPath(m_settings, DatabaseFile::Win10Urls)).ValueOr(nullptr);
    m_sizes = sizes.get();
    versionUrls.get();
    // Gives the lines ahead of the first header their variants: with an empty version the keys are
    // "WIN10X64", "WIN10" and "WIN11X64".
    SetCurrentVersion(QString());

    // The callback returns false to end the walk and true to go on, so a skipped line returns
    // true.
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
        // A patch line has four fields and so exactly three commas. Counting them first drops
        // other lines before they are parsed.
        if (CountCommas(line) != 3)
            return true;
        const auto fields = ParsePatchLine(line);
        if (!fields)
            return true;
        // Full copies, not views: the text of the list is released below, before SettleSizes runs
        // the callbacks that still wait for a size.
        m_entry.kbArticle = fields->kbArticle.toString();
        m_entry.severity = fields->severity.toString();
        m_entry.msBulletin = fields->msBulletin.toString();
        m_entry.description = fields->description.toString();
        // Found once per line, because the variants differ in their key but share the article's
        // section.
        const qsizetype urlSection = UrlSection(fields->kbArticle);
        for (const Variant& variant : m_variants) {
            if (Stopped())
                return false;
            ProcessPatchVariant(variant, urlSection);
        }
        return true;
    });
    // The rows hold what they need of it; the OS-versions database is read without it.
    patchList.reset();
    // Patches still waiting for a size are filed here. Handing over earlier would leave them out
    // of the catalogue.
    if (Stopped() || !SettleSizes())
        return LoadOutcome::Stopped;

    // Comes after SettleSizes and before the hand-over, so that its patches go out in the same
    // commit and its version names are there when the combos are filled.
    if (Listing())
        LoadOsVersionsDatabase(LoadPurpose::ListCatalogue);
    if (!HandOverAndFillCombos([&] { return HandOver(m_commit, m_purpose); }))
        return LoadOutcome::Stopped;
    if (Listing()) {
        if (Stopped())
            return LoadOutcome::Stopped;
        ReportEnded(LoadOutcome::Completed);
    }
    if (Stopped())
        return LoadOutcome::Stopped;
    // Reached on a completed load only; the returns for a stopped load leave the mode as it is.
    ReleaseMode();
    return LoadOutcome::Completed;
}

// Rebuilds the variants for the patch lines that follow. "22H2" gives the keys "WIN10X6422H2",
// "WIN1022H2" and "WIN11X6422H2"; "2019" gives just "2019X64".
void OsPatchLoader::SetCurrentVersion(const QString& version)
{
    m_currentVersion = version;
    m_variants.clear();
    // The [2022] header adds no names itself, so these variants carry theirs in nameToAdd.
    // "2022_21H2" thus enters the filter only when some patch has a URL under "2022X6421H2".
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

void OsPatchLoader::ProcessPatchVariant(const Variant& variant, qsizetype urlSection)
{
    // A missing value becomes an empty text, so the one length test below drops both a variant
    // without a URL and a value of a single character.
    const QString url = UrlValueIn(urlSection, variant.key).value_or(QString());
    if (url.size() < 2)
        return;
    // m_entry is reused for all variants of a line: the article texts stay, while the bit width,
    // version and URL are overwritten for each variant that has a package.
    m_entry.osBit = variant.osBit;
    m_entry.osVersion = variant.osVersion;
    if (!variant.nameToAdd.isEmpty())
        m_catalogue.AddVersionName(variant.nameToAdd);

    m_entry.url = url;
    std::int64_t size = 0;
    QString sizeText;
    // Most sizes of a warm load are cached: those rows are made straight from m_entry.
    if (SizeKnownNow(m_entry.kbArticle, variant.key, size, sizeText)) {
        FilePatch(m_entry, size, sizeText);
        return;
    }
    // The callback holds its own copy of m_entry, because the next variant or line may overwrite
    // the member before the size arrives. It is mutable since FilePatch writes the size into that
    // copy.
    WithSizeOf(m_entry.kbArticle, variant.key, {url},
               [this, entry = m_entry](std::int64_t known, const QString& knownText) mutable {
                   FilePatch(entry, known, knownText);
               });
}

// The size goes into the entry first, because PackageOf passes it on to the tree's check for a
// whole file. A patch found on disk is recorded and not listed; one that is not on disk leaves no
// trace unless this load lists.
void OsPatchLoader::FilePatch(PatchEntry& entry, std::int64_t size, const QString& sizeText)
{
    entry.fileSizeText = sizeText;
    entry.fileSizeBytes = size;
    entry.fileSizeBytesText = SizeBytesText(size);
    if (const auto file = m_tree.WholeFile(PackageOf(entry))) {
        m_catalogue.RecordDownloadedPatch(entry, *file);
    } else if (Listing()) {
        ListPatch(entry);
    }
}

void OsPatchLoader::LoadOsVersionsDatabase(LoadPurpose purpose)
{
    m_purpose = purpose;
    if (Listing()) {
        // Cleared together: m_filedUnderName holds positions in these vectors, which would point
        // at the wrong entries if one of the two were kept.
        m_catalogue.m_patchesByOsVersion.clear();
        m_filedUnderName.clear();
    }
    const QString versionsPath = PlainCopyPath(m_settings, DatabaseFile::OsVersions);
    // The same file is read in two ways: as a profile for its numbered version names, and below as
    // plain text for its patch lines.
    const auto versions = PrivateProfile::Load(versionsPath).ValueOr(nullptr);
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
    for (const int i : PresentNumberedKeys(*versions, u"OsVersions", {}, count)) {
        if (Stopped())
            return;
        // A missing name is given the text "NULL", so that one comparison skips it along with
        // names the database itself marks that way.
        const QString name = versions->Value(u"OsVersions", QString::number(i)).value_or(u"NULL"_s);
        if (name.compare(u"NULL"_s, Qt::CaseInsensitive) != 0)
            m_catalogue.AddVersionName(name);
    }

    // Already there when Run came first; made here when this method is called on its own.
    if (!m_sizes)
        m_sizes = std::make_unique<PatchSizeCache>(SizeCachePath(m_settings));
    // Replaces the URL database of the Windows patches. A section position found in the old one
    // means nothing in the new one, so UrlSection is asked afresh for each line below.
    m_urls = PrivateProfile::Load(PlainCopyPath(m_settings, DatabaseFile::OsVersionUrls))
                 .ValueOr(nullptr);

    text->ForEachLine([&](QStringView line) {
        if (Stopped())
            return false;
        if (CountCommas(line) != 3 || line.contains(u"[DATA]", Qt::CaseInsensitive))
            return true;
        const auto fields = ParsePatchLine(line);
        if (!fields)
            return true;
        VersionLine versionLine{*fields, {}, {}, {}, false, UrlSection(fields->kbArticle)};
        // The names come from everything added to the catalogue so far: those of the Windows
        // headers and variants, if Run came first, and those read just above.
        for (const auto& [name, unused] : m_catalogue.m_osVersionNames) {
            if (Stopped())
                return false;
            ProcessVersionVariant(name, versionLine);
        }
        return true;
    });
    // Files the patches whose size was still awaited when the lines ran out.
    if (!Stopped())
        SettleSizes();
}

// Tries one line under one version name, which serves as the key in the line's URL section.
// Duplicates are dropped before a size is asked for, which spares the request.
void OsPatchLoader::ProcessVersionVariant(const QString& name, VersionLine& line)
{
    const std::optional<QString> url = UrlValueIn(line.urlSection, name);
    if (!url || url->contains(u"NULL"_s, Qt::CaseInsensitive))
        return;
    // The line's texts are made once, for the first name that has a package for it.
    if (!line.made) {
        line.entry.kbArticle = line.fields.kbArticle.toString();
        line.entry.severity = line.fields.severity.toString();
        line.entry.msBulletin = line.fields.msBulletin.toString();
        line.entry.description = line.fields.description.toString();
        line.foldedKbArticle = line.entry.kbArticle.toCaseFolded();
        line.foldedDescription = line.entry.description.toCaseFolded();
        line.made = true;
    }

    // A copy per name, since the URL, bit width and size differ between names while line.entry
    // must stay as made.
    PatchEntry entry = line.entry;
    entry.url = *url;
    QString duplicateKey = DuplicateKeyOf(line.foldedKbArticle, *url, line.foldedDescription);
    if (IsFiled(name, duplicateKey))
        return;
    entry.osBit = name.contains(u"X64"_s) ? u"X64"_s : u"X86"_s;

    std::int64_t size = 0;
    QString sizeText;
    if (SizeKnownNow(entry.kbArticle, name, size, sizeText)) {
        FileVersionPatch(entry, name, duplicateKey, size, sizeText);
        return;
    }
    const std::vector<QString> addresses =
        HasScheme(*url) ? std::vector<QString>{*url}
                        : std::vector<QString>{u"https://"_s + *url, u"http://"_s + *url};
    // Taken out beforehand, because entry is moved into the callback within the very call that
    // needs the article. For the same reason notFiled copies duplicateKey before it is moved.
    const QString section = entry.kbArticle;
    // Asked again when its turn comes: an entry given before it may be filed by then.
    const auto notFiled = [this, name, duplicateKey] { return !IsFiled(name, duplicateKey); };
    WithSizeOf(
        section, name, addresses,
        [this, entry = std::move(entry), name, duplicateKey = std::move(duplicateKey)](
            std::int64_t known, const QString& knownText) mutable {
            FileVersionPatch(entry, name, duplicateKey, known, knownText);
        },
        notFiled);
}

void OsPatchLoader::FileVersionPatch(PatchEntry& entry, const QString& name,
                                     const QString& duplicateKey, std::int64_t size,
                                     const QString& sizeText)
{
    entry.fileSizeText = sizeText;
    entry.fileSizeBytesText = SizeBytesText(size);
    entry.source = PackageSource::OsVersions;
    // The package shows the version name, not entry.osVersion, and gets its size separately: the
    // entry's own fileSizeBytes is set only in the copy recorded as downloaded.
    PackageRecord package = PackageOf(entry, name);
    package.size = size;
    if (const auto file = m_tree.WholeFile(package)) {
        PatchEntry downloaded = entry;
        downloaded.osVersion = name;
        downloaded.fileSizeBytes = size;
        m_catalogue.RecordDownloadedPatch(downloaded, *file);
    } else if (Listing()) {
        // The row texts are appended first, because the row refers to them by the index of the
        // last one in m_versionRows.
        ++m_serial;
        AppendRowTexts(m_versionRows, entry, name);
        m_rows.Add(m_serial, m_versionRows, m_versionRows.RowCount() - 1,
                   PackageSource::OsVersions);
        std::vector<PatchEntry>& filed = m_catalogue.m_patchesByOsVersion[name];
        // Takes the size of the vector before the push, which is the position the entry is about
        // to get. The entry is moved last, after its texts were copied into the row table.
        m_filedUnderName[name].insert(qHash(duplicateKey), filed.size());
        filed.push_back(std::move(entry));
    }
}

bool OsPatchLoader::IsFiled(const QString& name, const QString& duplicateKey) const
{
    const auto filed = m_filedUnderName.constFind(name);
    if (filed == m_filedUnderName.cend())
        return false;
    const auto entries = m_catalogue.m_patchesByOsVersion.find(name);
    if (entries == m_catalogue.m_patchesByOsVersion.end())
        return false;
    // Equal hashes are compared whole: the keys themselves are not kept.
    const auto [first, last] = filed->equal_range(qHash(duplicateKey));
    // Two different keys may share a hash, so the key is built again from the stored entry. This
    // relies on filed entries keeping their article, URL and description unchanged.
    return std::any_of(first, last, [&](std::size_t index) {
        return index < entries->second.size() &&
               DuplicateKey(entries->second[index]) == duplicateKey;
    });
}

} // namespace patchwell
