#include "catalogue/ImportLoader.h"

#include "catalogue/FieldTokenizer.h"
#include "catalogue/LoadObserver.h"
#include "model/PackageTree.h"
#include "platform/PrivateProfile.h"
#include "transfer/DatabaseFetch.h"

#include <QFileInfo>

#include <array>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr qsizetype kImportCommas = 5;

struct FixedVersion
{
    QStringView version;
    QStringView variantKey;
};

// Versions whose rows use one key whatever their bit text says.
constexpr std::array<FixedVersion, 4> kFixedVersions = {{
    {u"2022_21H2", u"2022X6421H2"},
    {u"2022_22H2", u"2022X6422H2"},
    {u"2019", u"2019X64"},
    {u"2016", u"2016X64"},
}};

constexpr std::array<QStringView, 4> kWindows10Releases = {u"22H2", u"21H2", u"21H1", u"20H2"};

int CountImportLines(const DatabaseText& text)
{
    int count = 0;
    text.ForEachLine([&](QStringView line) {
        if (ParseImportLine(line))
            ++count;
        return true;
    });
    return count;
}

} // namespace

std::optional<ImportLineFields> ParseImportLine(QStringView line)
{
    // Commas are counted over the whole line, so a description that contains one makes six and the
    // line is not taken.
    if (CountCommas(line) != kImportCommas)
        return std::nullopt;
    FieldTokenizer tokens(line);
    if (!tokens.Next(u'='))
        return std::nullopt;
    ImportLineFields fields;
    for (QStringView* field : {&fields.kbArticle, &fields.bitText, &fields.version,
                               &fields.severity, &fields.bulletin}) {
        // Five commas do not guarantee five fields, because empty ones are skipped:
        // "a=KB1,64-bit,2019,,,text" yields only four and is refused here.
        const auto taken = tokens.Next(u',');
        if (!taken)
            return std::nullopt;
        *field = *taken;
    }
    fields.description = tokens.Next(u',').value_or(QStringView());
    return fields;
}

QString ImportOsBit(QStringView bitText)
{
    // The match is case-sensitive. A text such as "x64" matches neither test and becomes "X64"
    // through the upper-casing at the end.
    if (bitText.contains(u"64-bit"))
        return u"X64"_s;
    if (bitText.contains(u"32-bit"))
        return u"X86"_s;
    return bitText.toString().toUpper();
}

ImportVersion ImportVersionOf(QStringView version, const QString& osBit)
{
    for (const FixedVersion& fixed : kFixedVersions) {
        if (version == fixed.version)
            return {version.toString(), fixed.variantKey.toString(), version.toString()};
    }
    const QString release = version.toString();
    ImportVersion result;
    // A release outside the table is still a Windows 10 release to the URL database;
    // naming it so keeps the row's download folder equal to the key it was found under.
    result.osVersion = u"WIN10_"_s + release;
    // "22H2" with "X64" gives the version "WIN10_22H2" and the key "WIN10X6422H2", and its name is
    // offered. "1909" with "X86" gives "WIN10_1909" and "WIN101909", with no name to add.
    result.variantKey = (osBit.contains(u"X64"_s) ? u"WIN10X64"_s : u"WIN10"_s) + release;
    for (QStringView known : kWindows10Releases) {
        if (version == known)
            result.nameToAdd = result.osVersion;
    }
    return result;
}

std::optional<ImportText> ReadImportText(const QString& path, const ScrambleKey& key,
                                         FileTrust trust)
{
    if (path.isEmpty())
        return std::nullopt;
    const auto file = trust == FileTrust::OwnFile ? OpenOwnFileAt(path) : OpenNamedFile(path);
    auto read = file && file->Valid() ? ReadRest(file->Get()) : std::nullopt;
    if (!read)
        return std::nullopt;
    QByteArray bytes = std::move(*read);

    ImportText plain{DatabaseText::FromBytes(bytes), false};
    // A scrambled file has no mark of its own: it is taken as scrambled when its
    // unscrambled reading holds more import lines than the file read as it is.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^
                                     key[static_cast<std::size_t>(i % 8)]);
    ImportText unscrambled{DatabaseText::FromBytes(bytes), true};
    if (CountImportLines(unscrambled.text) > CountImportLines(plain.text))
        return unscrambled;
    return plain;
}

ImportLoader::ImportLoader(const Settings& settings, LoadObserver& observer, std::stop_token stop,
                           Commit commit, PauseGate* pauseGate)
    : LoaderBase(CatalogueKind::Imported, settings, observer, stop, nullptr, pauseGate),
      m_commit(std::move(commit))
{}

ImportLoader::~ImportLoader() = default;

LoadOutcome ImportLoader::Load(const QString& chosenPath)
{
    return Guarded([&] { return Run(chosenPath); },
                   [&] {
                       // What was loaded so far is handed over before the failure is reported, the
                       // same order as at the end of Run. Each step has its own Attempt.
                       Attempt([&] { HandOver(m_commit); });
                       Attempt([&] { ReportEnded(LoadOutcome::Failed); });
                   });
}

LoadOutcome ImportLoader::Run(const QString& chosenPath)
{
    if (Stopped())
        return LoadOutcome::Stopped;
    DecryptDatabase(m_settings, DatabaseFile::Win10Urls);

    const QString path =
        chosenPath.isEmpty() ? PlainCopyPath(m_settings, DatabaseFile::Win10Patches) : chosenPath;
    // The file the user chose is read as named; the plain copy only as our own file.
    const auto text = ReadImportText(
        path, m_settings.key, chosenPath.isEmpty() ? FileTrust::OwnFile : FileTrust::AsNamed);
    if (Stopped())
        return LoadOutcome::Stopped;
    if (!text) {
        m_observer.ProblemFound({chosenPath.isEmpty() ? LoadProblem::Kind::NothingToImport
                                                      : LoadProblem::Kind::ImportUnreadable,
                                 chosenPath,
                                 {}});
        ReportEnded(LoadOutcome::DatabaseNotFound);
        return Stopped() ? LoadOutcome::Stopped : LoadOutcome::DatabaseNotFound;
    }

    m_urls =
        PrivateProfile::Load(PlainCopyPath(m_settings, DatabaseFile::Win10Urls)).ValueOr(nullptr);
    m_sizes = std::make_unique<PatchSizeCache>(SizeCachePath(m_settings));
    text->text.ForEachLine([&](QStringView line) {
        if (Stopped())
            return false;
        if (const auto fields = ParseImportLine(line))
            ProcessLine(*fields);
        return !Stopped();
    });
    if (Stopped() || !SettleSizes())
        return LoadOutcome::Stopped;

    if (!HandOverAndFillCombos([&] { return HandOver(m_commit); }))
        return LoadOutcome::Stopped;
    ReportEnded(LoadOutcome::Completed);
    return Stopped() ? LoadOutcome::Stopped : LoadOutcome::Completed;
}

void ImportLoader::ProcessLine(const ImportLineFields& fields)
{
    PatchEntry entry;
    entry.kbArticle = fields.kbArticle.toString();
    entry.osBit = ImportOsBit(fields.bitText);
    entry.severity = fields.severity.toString();
    entry.msBulletin = fields.bulletin.toString();
    entry.description = fields.description.toString();
    const ImportVersion version = ImportVersionOf(fields.version, entry.osBit);
    entry.osVersion = version.osVersion;
    if (!version.nameToAdd.isEmpty())
        m_catalogue.AddVersionName(version.nameToAdd);

    const QString url = UrlValue(entry.kbArticle, version.variantKey).value_or(QString());
    if (url.size() < 2)
        return;

    const QString section = entry.kbArticle;
    WithSizeOf(section, version.variantKey, {url},
               [this, entry = std::move(entry), url,
                key = version.variantKey](std::int64_t size, const QString& sizeText) mutable {
                   entry.url = url;
                   entry.fileSizeBytes = size;
                   if (m_tree.IsWhole(PackageOf(entry)))
                       return;
                   entry.fileSizeText = sizeText;
                   entry.fileSizeBytesText = SizeBytesText(size);
                   ListPatch(entry);
               });
}

} // namespace patchwell
