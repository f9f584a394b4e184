#include "engine/CatalogueFilter.h"
#include "QtPrinters.h"
#include "engine/BulkListing.h"
#include "engine/FilterChoices.h"
#include "platform/TextCase.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

PatchEntry Entry(const QString& osBit, const QString& osVersion, const QString& kb,
                 const QString& severity, const QString& description)
{
    PatchEntry entry;
    entry.osBit = osBit;
    entry.osVersion = osVersion;
    entry.kbArticle = kb;
    entry.severity = severity;
    entry.msBulletin = u"MS-"_s + kb;
    entry.description = description;
    entry.url = u"http://h/"_s + kb.toLower() + u".msu"_s;
    entry.fileSizeBytes = 2048;
    entry.fileSizeBytesText = u"2048"_s;
    entry.fileSizeText = u"2 KB"_s;
    return entry;
}

// Four numbered rows of the Windows patch database and three OS-versions patches, filed
// (with an empty osVersion of their own) under the name of their OS version.
PatchCatalogue WindowsCatalogue()
{
    PatchCatalogue catalogue;
    catalogue.m_listed.Add(
        1, Entry(u"X64"_s, u"WIN10_22H2"_s, u"KB1001"_s, u"Critical"_s, u"Cumulative update"_s));
    catalogue.m_listed.Add(2, Entry(u"X86"_s, u"WIN10_22H2"_s, u"KB1002"_s, u"Important"_s,
                                    u"Servicing stack 2019"_s));
    catalogue.m_listed.Add(3, Entry(u"X64"_s, u"WIN11_22H2"_s, u"KB1003"_s, u"Low"_s, u"Driver"_s));
    catalogue.m_listed.Add(
        4, Entry(u"X64"_s, u"2019"_s, u"KB2019"_s, u"Moderate"_s, u"Caf\u00e9 update"_s));
    catalogue.m_patchesByOsVersion = {
        {u"Server_2012_X86"_s,
         {Entry(u"X86"_s, {}, u"KB9001"_s, u"Critical"_s, u"OS versions patch"_s),
          Entry(u"X86"_s, {}, u"KB1002"_s, u"Low"_s, u"Same article as a row"_s)}},
        {u"WIN11_23H2_X64"_s, {Entry(u"X64"_s, {}, u"KB9003"_s, u"Low"_s, u"Newer build"_s)}},
    };
    return catalogue;
}

PatchCatalogue ThirdPartyCatalogue()
{
    PatchCatalogue catalogue;
    catalogue.m_listed.Add(1,
                           Entry({}, u"Alpha Editor"_s, u"AE-1"_s, u"Critical"_s, u"Editor fix"_s));
    catalogue.m_listed.Add(
        2, Entry({}, u"Zeta Viewer"_s, u"ZV-1"_s, u"High"_s, u"Viewer fix for alpha files"_s));
    catalogue.m_listed.Add(
        3, Entry({}, u"Alpha Editor"_s, u"AE-2"_s, u"Low"_s, u"Second editor fix"_s));
    return catalogue;
}

// "KB@shown version" per row, after checking that the rows are numbered 1, 2, 3...
QStringList Summary(const std::vector<QStringList>& rows)
{
    QStringList summary;
    for (const QStringList& row : rows) {
        EXPECT_EQ(row.size(), 11);
        EXPECT_EQ(row[0], QString::number(summary.size() + 1));
        summary.append(row[3] + u'@' + row[2]);
    }
    return summary;
}

struct Case
{
    const char* name;
    CatalogueKind browsed;
    QString bit;
    QString version;
    QStringList expected;
};

TEST(CatalogueFilter, RefillFromSelection)
{
    const PatchCatalogue windows = WindowsCatalogue();
    const PatchCatalogue thirdParty = ThirdPartyCatalogue();
    const QStringList everything = {u"KB1001@WIN10_22H2"_s,      u"KB1002@WIN10_22H2"_s,
                                    u"KB1003@WIN11_22H2"_s,      u"KB2019@2019"_s,
                                    u"KB9001@Server_2012_X86"_s, u"KB1002@Server_2012_X86"_s,
                                    u"KB9003@WIN11_23H2_X64"_s};
    const Case cases[] = {
        {"both at All", CatalogueKind::Windows, u"All"_s, u"All"_s, everything},
        {"All in other cases", CatalogueKind::Windows, u"all"_s, u"ALL"_s, everything},
        {"X64 only",
         CatalogueKind::Windows,
         u"X64"_s,
         u"All"_s,
         {u"KB1001@WIN10_22H2"_s, u"KB1003@WIN11_22H2"_s, u"KB2019@2019"_s,
          u"KB9003@WIN11_23H2_X64"_s}},
        {"the bit is compared case-sensitively", CatalogueKind::Windows, u"x64"_s, u"All"_s, {}},
        {"version substring, OS-versions patches by their name",
         CatalogueKind::Windows,
         u"All"_s,
         u"WIN11"_s,
         {u"KB1003@WIN11_22H2"_s, u"KB9003@WIN11_23H2_X64"_s}},
        {"both filters",
         CatalogueKind::Windows,
         u"X86"_s,
         u"_X86"_s,
         {u"KB9001@Server_2012_X86"_s, u"KB1002@Server_2012_X86"_s}},
        {"no catalogue", CatalogueKind::Downloaded, u"All"_s, u"All"_s, {}},
        {"an import: its numbered rows only", CatalogueKind::Imported, u"All"_s, u"All"_s,
         everything.mid(0, 4)},
        {"an import, filtered",
         CatalogueKind::Imported,
         u"X86"_s,
         u"WIN10"_s,
         {u"KB1002@WIN10_22H2"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            Summary(RefillFromSelection(windows, c.browsed, FilterFromChoices(c.bit, c.version))),
            c.expected);
    }

    const Case thirdPartyCases[] = {
        {"the bit is not used",
         CatalogueKind::ThirdParty,
         u"X64"_s,
         u"All"_s,
         {u"AE-1@Alpha Editor"_s, u"ZV-1@Zeta Viewer"_s, u"AE-2@Alpha Editor"_s}},
        {"one application",
         CatalogueKind::ThirdParty,
         u"X86"_s,
         u"Alpha Editor"_s,
         {u"AE-1@Alpha Editor"_s, u"AE-2@Alpha Editor"_s}},
    };
    for (const Case& c : thirdPartyCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Summary(RefillFromSelection(thirdParty, c.browsed,
                                              FilterFromChoices(c.bit, c.version))),
                  c.expected);
    }
}

TEST(CatalogueFilter, RowTextsInColumnOrder)
{
    const auto rows = RefillFromSelection(WindowsCatalogue(), CatalogueKind::Windows, {});
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], (QStringList{u"1"_s, u"X64"_s, u"WIN10_22H2"_s, u"KB1001"_s, QString(),
                                    u"Critical"_s, u"2 KB"_s, u"MS-KB1001"_s,
                                    u"Cumulative update"_s, u"http://h/kb1001.msu"_s, u"2048"_s}));
    // An OS-versions patch shows the name it is filed under as its OS version.
    EXPECT_EQ(rows[4], (QStringList{u"5"_s, u"X86"_s, u"Server_2012_X86"_s, u"KB9001"_s, QString(),
                                    u"Critical"_s, u"2 KB"_s, u"MS-KB9001"_s,
                                    u"OS versions patch"_s, u"http://h/kb9001.msu"_s, u"2048"_s}));
}

struct SearchCase
{
    const char* name;
    QString bit;
    QString version;
    QString search;
    std::optional<QStringList> expected; // nullopt: the list stays as it is
};

TEST(CatalogueFilter, SearchPassesOfTheWindowsCatalogue)
{
    const PatchCatalogue catalogue = WindowsCatalogue();
    const QStringList x64 = {u"KB1001@WIN10_22H2"_s, u"KB1003@WIN11_22H2"_s, u"KB2019@2019"_s,
                             u"KB9003@WIN11_23H2_X64"_s};
    const SearchCase cases[] = {
        {"one character", u"All"_s, u"All"_s, u"k"_s, std::nullopt},
        {"two characters", u"All"_s, u"All"_s, u"kb"_s, std::nullopt},
        {"empty: the combos alone", u"X86"_s, u"All"_s, QString(),
         QStringList{u"KB1002@WIN10_22H2"_s, u"KB9001@Server_2012_X86"_s,
                     u"KB1002@Server_2012_X86"_s}},
        {"OS bit in both containers", u"All"_s, u"All"_s, u"x64"_s, x64},
        {"upper case alike", u"All"_s, u"All"_s, u"X64"_s, x64},
        {"OS version", u"All"_s, u"All"_s, u"win10"_s,
         QStringList{u"KB1001@WIN10_22H2"_s, u"KB1002@WIN10_22H2"_s}},
        {"an earlier field wins over a later one", u"All"_s, u"All"_s, u"2019"_s,
         QStringList{u"KB2019@2019"_s}},
        {"an article of a row hides the same article of OS-versions patches", u"All"_s, u"All"_s,
         u"kb1002"_s, QStringList{u"KB1002@WIN10_22H2"_s}},
        {"an article found only among OS-versions patches", u"All"_s, u"All"_s, u"kb9001"_s,
         QStringList{u"KB9001@Server_2012_X86"_s}},
        {"the name an OS-versions patch is filed under", u"All"_s, u"All"_s, u"server"_s,
         QStringList{u"KB9001@Server_2012_X86"_s, u"KB1002@Server_2012_X86"_s}},
        {"the version combo tests that name too", u"All"_s, u"WIN11"_s, u"x64"_s,
         QStringList{u"KB1003@WIN11_22H2"_s, u"KB9003@WIN11_23H2_X64"_s}},
        {"the bit combo holds in every pass", u"X86"_s, u"All"_s, u"kb1"_s,
         QStringList{u"KB1002@WIN10_22H2"_s}},
        {"severity", u"All"_s, u"All"_s, u"moder"_s, QStringList{u"KB2019@2019"_s}},
        {"description", u"All"_s, u"All"_s, u"newer"_s, QStringList{u"KB9003@WIN11_23H2_X64"_s}},
        {"only a to z change case", u"All"_s, u"All"_s, u"af\u00e9"_s,
         QStringList{u"KB2019@2019"_s}},
        {"so an upper-case accented letter finds nothing", u"All"_s, u"All"_s, u"AF\u00c9"_s,
         QStringList{}},
        {"nothing matches", u"All"_s, u"All"_s, u"zzz"_s, QStringList{}},
        {"no match across the texts of two entries", u"All"_s, u"All"_s, u"verca"_s, QStringList{}},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = SearchRows(catalogue, CatalogueKind::Windows,
                                     FilterFromChoices(c.bit, c.version), c.search);
        ASSERT_EQ(rows.has_value(), c.expected.has_value());
        if (rows) {
            EXPECT_EQ(Summary(*rows), *c.expected);
        }
    }
    // An import searches its numbered rows with the same passes, and nothing else.
    EXPECT_EQ(Summary(*SearchRows(catalogue, CatalogueKind::Imported, {}, u"x64"_s)),
              x64.mid(0, 3));
    EXPECT_EQ(Summary(*SearchRows(catalogue, CatalogueKind::Imported, {}, u"kb9001"_s)),
              QStringList());
    EXPECT_FALSE(SearchRows(catalogue, CatalogueKind::Downloaded, {}, u"kb1001"_s));
    EXPECT_FALSE(SearchRows(catalogue, CatalogueKind::Downloaded, {}, QString()));
}

TEST(CatalogueFilter, SearchPassesOfTheThirdPartyCatalogue)
{
    const PatchCatalogue catalogue = ThirdPartyCatalogue();
    const SearchCase cases[] = {
        {"application name first", u"All"_s, u"All"_s, u"alpha"_s,
         QStringList{u"AE-1@Alpha Editor"_s, u"AE-2@Alpha Editor"_s}},
        {"update identifier", u"All"_s, u"All"_s, u"ae-2"_s, QStringList{u"AE-2@Alpha Editor"_s}},
        {"with X64 only names can match", u"X64"_s, u"All"_s, u"ae-2"_s, QStringList{}},
        {"names match whatever the bit", u"X64"_s, u"All"_s, u"zeta"_s,
         QStringList{u"ZV-1@Zeta Viewer"_s}},
        {"within the chosen application", u"All"_s, u"Alpha Editor"_s, u"fix"_s,
         QStringList{u"AE-1@Alpha Editor"_s, u"AE-2@Alpha Editor"_s}},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = SearchRows(catalogue, CatalogueKind::ThirdParty,
                                     FilterFromChoices(c.bit, c.version), c.search);
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(Summary(*rows), *c.expected);
    }
}

TEST(CatalogueFilter, UpperCaseInTheCLocale)
{
    EXPECT_EQ(UpperCaseInCLocale(u"abz-\u00e9\u0131xyz"_s), u"ABZ-\u00e9\u0131XYZ"_s);
    QString out = u"x"_s;
    AppendUpperCaseInCLocale(out, u"a\u017fz"_s);
    AppendUpperCaseInCLocale(out, QString());
    // The long s does not become S as it would with the rules of Unicode.
    EXPECT_EQ(out, u"xA\u017fZ"_s);
}

TEST(BulkListing, EveryFileOnceInUrlOrder)
{
    PatchCatalogue catalogue;
    for (const QString& kb : {u"KB3"_s, u"KB1"_s, u"KB2"_s})
        catalogue.RecordDownloadedPatch(Entry(u"X64"_s, u"2019"_s, kb, u"Low"_s, kb),
                                        kb + u"/2019X64/"_s + kb.toLower() + u".msu"_s);
    // Another record of a file listed already, and the same URL's package in another
    // folder.
    catalogue.RecordDownloadedPatch(
        Entry(u"X86"_s, u"2016"_s, u"KB2"_s, u"Low"_s, u"second record"_s),
        u"KB2/2019X64/kb2.msu"_s);
    catalogue.RecordDownloadedPatch(Entry(u"X86"_s, u"2016"_s, u"KB2"_s, u"Low"_s, u"2016"_s),
                                    u"KB2/2016/kb2.msu"_s);
    const auto rows = DownloadedPatchRows(catalogue);
    EXPECT_EQ(Summary(rows),
              (QStringList{u"KB1@2019"_s, u"KB2@2016"_s, u"KB2@2019"_s, u"KB3@2019"_s}));
    EXPECT_EQ(rows[2][8], u"KB2"_s); // the first record of a file stays
    EXPECT_TRUE(DownloadedPatchRows(PatchCatalogue()).empty());
}

} // namespace
} // namespace patchwell
