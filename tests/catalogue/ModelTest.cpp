/*
 * Checks the in-memory patch model and its size cache: splitting database lines into fields,
 * keeping listed and downloaded patches, storing row texts, and learning file sizes. The tests on
 * lists and tables build their data through small helpers, so an expected text can be computed
 * from its row and column instead of being written out. The RowTable tests rest on one rule: a
 * copy keeps the rows it was taken with, whatever the original or another copy appends later, on
 * this thread or another. The PatchSizeCache tests each work on an ini file in a temporary folder
 * of their own and compare the cache's answers with the bytes on disk before and after a flush.
 */
#include "RecordingObserver.h"
#include "TestSupport.h"
#include "catalogue/FieldTokenizer.h"
#include "catalogue/PatchCatalogue.h"
#include "catalogue/PatchSizeCache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// When taken is false the four texts are not compared, because the loop goes on to the next case
// once it has seen that there are no fields.
struct TokenCase
{
    QString line;
    bool taken;
    QString kb, severity, bulletin, description;
};

TEST(FieldTokenizer, PatchLineFields)
{
    // Three values are the minimum and the description may be absent: "1=KB1,S,B," is taken with
    // an empty description, while "1=KB1,S,," has just two values and is refused. The part before
    // the equals sign is dropped, and leading equals signs do not count as that part, so
    // "==name=KB1,S,B,D" still starts at KB1.
    const TokenCase cases[] = {
        {u"1=KB1,Critical,MS1,Text here"_s, true, u"KB1"_s, u"Critical"_s, u"MS1"_s,
         u"Text here"_s},
        // A run of separators counts as one: the values move one place to the left.
        {u"1=KB1,,Important,MS2"_s, true, u"KB1"_s, u"Important"_s, u"MS2"_s, {}},
        {u"1=KB1,S,B,"_s, true, u"KB1"_s, u"S"_s, u"B"_s, {}},
        {u"1=,,,KB1,S,B"_s, true, u"KB1"_s, u"S"_s, u"B"_s, {}},
        {u"==name=KB1,S,B,D"_s, true, u"KB1"_s, u"S"_s, u"B"_s, u"D"_s},
        // Fields are not trimmed.
        {u"n= KB1 , S ,B, D "_s, true, u" KB1 "_s, u" S "_s, u"B"_s, u" D "_s},
        {u"1=KB1,S,,"_s, false, {}, {}, {}, {}},
        {u",,,"_s, false, {}, {}, {}, {}},
        {u"no equals sign,a,b,c"_s, false, {}, {}, {}, {}},
        {u"==="_s, false, {}, {}, {}, {}},
        {QString(), false, {}, {}, {}, {}},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const auto fields = ParsePatchLine(c.line);
        // The fatal form ends the test on a mismatch, so the lines below never dereference an
        // empty result for a case that expected fields.
        ASSERT_EQ(fields.has_value(), c.taken);
        if (!fields)
            continue;
        EXPECT_EQ(fields->kbArticle.toString(), c.kb);
        EXPECT_EQ(fields->severity.toString(), c.severity);
        EXPECT_EQ(fields->msBulletin.toString(), c.bulletin);
        EXPECT_EQ(fields->description.toString(), c.description);
    }
}

TEST(FieldTokenizer, RunsOfSeparatorsAndEnd)
{
    // The leading, doubled and trailing commas give no empty tokens. After "a" and "b" just the
    // last comma is left, so the third Next finds nothing and the tokenizer is at its end.
    FieldTokenizer tokens(u",,a,,b,"_s);
    EXPECT_EQ(tokens.Next(u',')->toString(), u"a"_s);
    EXPECT_EQ(tokens.Next(u',')->toString(), u"b"_s);
    EXPECT_FALSE(tokens.Next(u','));
    EXPECT_TRUE(tokens.AtEnd());
}

// Just the URL and the version name vary between entries. Tests can therefore use the version name
// as a mark that shows which of several entries for one URL was kept.
PatchEntry Entry(const QString& url, const QString& osVersion)
{
    PatchEntry entry;
    entry.osBit = u"X64"_s;
    entry.osVersion = osVersion;
    entry.kbArticle = u"KB1"_s;
    entry.msBulletin = u"MS1"_s;
    entry.severity = u"Critical"_s;
    entry.description = u"Desc"_s;
    entry.url = url;
    entry.fileSizeText = u"1 KB"_s;
    entry.fileSizeBytesText = u"1024"_s;
    entry.fileSizeBytes = 1024;
    return entry;
}

TEST(PatchCatalogue, KeepsTheFirstAndOrdersByCodeUnits)
{
    PatchCatalogue catalogue;
    // WIN10 is added twice and must still give one name with the value 1. The expected order
    // follows code units: '2' (0x32), then 'W' (0x57), then 'w' (0x77), so names that differ in
    // case stay apart.
    for (const QString& name : {u"win10"_s, u"WIN10"_s, u"2019"_s, u"WIN10"_s})
        catalogue.AddVersionName(name);
    std::vector<QString> names;
    for (const auto& [name, value] : catalogue.m_osVersionNames) {
        names.push_back(name);
        EXPECT_EQ(value, 1);
    }
    EXPECT_EQ(names, (std::vector<QString>{u"2019"_s, u"WIN10"_s, u"win10"_s}));

    // One file is one package, whatever records name it; one URL in two folders is two.
    catalogue.RecordDownloadedPatch(Entry(u"http://h/a.msu"_s, u"first"_s), u"K/B/a.msu"_s);
    // This has the same URL and path as the record before it, so it is dropped and "first" stays.
    // The next call differs in its folder and makes a second record.
    catalogue.RecordDownloadedPatch(Entry(u"http://h/a.msu"_s, u"second"_s), u"K/B/a.msu"_s);
    catalogue.RecordDownloadedPatch(Entry(u"http://h/a.msu"_s, u"third"_s), u"K/A/a.msu"_s);
    ASSERT_EQ(catalogue.m_downloadedPatches.size(), 2u);
    EXPECT_EQ(catalogue.m_downloadedPatches.at({u"http://h/a.msu"_s, u"K/A/a.msu"_s}).osVersion,
              u"third"_s);
    EXPECT_EQ(catalogue.m_downloadedPatches.at({u"http://h/a.msu"_s, u"K/B/a.msu"_s}).osVersion,
              u"first"_s);
    // Recording a download must not make the patch appear in the list as well; the two collections
    // are filled separately.
    EXPECT_TRUE(catalogue.m_listed.empty());

    const PatchEntry listed = Entry(u"http://h/b.msu"_s, u"WIN10_22H2"_s);
    EXPECT_TRUE(catalogue.m_listed.Add(7, listed));
    // A row has eleven texts: the serial comes first, the fifth text is empty, and the size
    // appears twice, as display text in column 6 and as bytes in column 10.
    EXPECT_EQ(PatchRowTexts(7, listed), (QStringList{u"7"_s,
                                                     listed.osBit,
                                                     listed.osVersion,
                                                     listed.kbArticle,
                                                     {},
                                                     listed.severity,
                                                     listed.fileSizeText,
                                                     listed.msBulletin,
                                                     listed.description,
                                                     listed.url,
                                                     listed.fileSizeBytesText}));
    EXPECT_EQ(catalogue.m_listed.Find(7), listed);
}

TEST(PatchCatalogue, MergeKeepsEarlierDownloadsAndReplacesNames)
{
    // Both catalogues hold the download (u1, f1) with different version names, so the merge has to
    // choose between them; u2 exists in the loaded one alone.
    PatchCatalogue committed;
    committed.AddVersionName(u"old"_s);
    committed.RecordDownloadedPatch(Entry(u"u1"_s, u"earlier"_s), u"f1"_s);
    committed.m_patchesByOsVersion[u"old"_s].push_back(Entry(u"u0"_s, {}));

    PatchCatalogue loaded;
    loaded.AddVersionName(u"new"_s);
    loaded.RecordDownloadedPatch(Entry(u"u1"_s, u"later"_s), u"f1"_s);
    loaded.RecordDownloadedPatch(Entry(u"u2"_s, u"later"_s), u"f2"_s);
    loaded.m_listed.Add(1, Entry(u"u3"_s, u"new"_s));
    loaded.m_patchesByOsVersion[u"new"_s].push_back(Entry(u"u4"_s, {}));

    // Works on a copy, so that both merge modes start from the same committed state.
    PatchCatalogue kept = committed;
    // A temporary copy is handed over because the merge takes its argument by move, and loaded is
    // needed whole for the second merge below.
    kept.MergeWindowsLoad(PatchCatalogue(loaded), PatchCatalogue::OsVersionsPatches::Kept);
    EXPECT_EQ(kept.m_patchesByOsVersion, committed.m_patchesByOsVersion);

    committed.MergeWindowsLoad(std::move(loaded), PatchCatalogue::OsVersionsPatches::Replaced);
    // Version names are replaced, not joined: "old" is gone and "new" is the one name left.
    EXPECT_EQ(committed.m_osVersionNames.size(), 1u);
    EXPECT_TRUE(committed.m_osVersionNames.contains(u"new"_s));
    // Downloads are joined instead. For the pair known to both sides the committed record wins,
    // and the pair that is new is added.
    EXPECT_EQ(committed.m_downloadedPatches.at({u"u1"_s, u"f1"_s}).osVersion, u"earlier"_s);
    EXPECT_EQ(committed.m_downloadedPatches.at({u"u2"_s, u"f2"_s}).osVersion, u"later"_s);
    EXPECT_EQ(committed.m_listed.size(), 1u);
    EXPECT_EQ(committed.m_patchesByOsVersion.size(), 1u);
    EXPECT_TRUE(committed.m_patchesByOsVersion.contains(u"new"_s));
}

TEST(ListedPatches, SerialOrderFirstEntryKeptAndEntriesWhole)
{
    PatchEntry large = Entry(u"http://h/large.msu"_s, u"WIN10_22H2"_s);
    // The value does not fit in 32 bits, so a narrowing anywhere between Add and Find would show
    // up in the comparison at the end.
    large.fileSizeBytes = 5000000000; // its text and its number are kept apart
    large.fileSizeBytesText = u"5000000000"_s;
    ListedPatches listed;
    EXPECT_TRUE(listed.Add(5, Entry(u"u5"_s, u"v5"_s)));
    EXPECT_TRUE(listed.Add(9, large));
    EXPECT_TRUE(listed.Add(2, Entry(u"u2"_s, u"v2"_s))); // out of order: filed in its place
    // Serial 5 is taken: Add returns false and the entry filed first stays.
    EXPECT_FALSE(listed.Add(5, Entry(u"other"_s, u"other"_s)));

    ListedPatches later;
    later.Add(1, Entry(u"u1"_s, u"v1"_s));
    // Serial 9 exists on both sides of the merge, which must keep the entry already in listed, the
    // large one. Serial 1 is new and has to land in front of the others.
    later.Add(9, Entry(u"not this"_s, u"v9"_s));
    listed.Merge(std::move(later));

    std::vector<int> serials;
    QStringList urls;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        serials.push_back(listed.Serial(i));
        urls.append(listed.Entry(i).url);
        // The row texts are the entry's, as a list row shows them after the serial.
        const QStringList row = PatchRowTexts(listed.Serial(i), listed.Entry(i));
        // The table does not hold the serial, so its column 0 is column 1 of the full row, hence
        // the shift by one.
        for (int column = 0; column < kRowTextCount; ++column)
            EXPECT_EQ(listed.Texts().Text(qsizetype(i), column), row[column + 1]);
    }
    EXPECT_EQ(serials, (std::vector<int>{1, 2, 5, 9}));
    EXPECT_EQ(urls, (QStringList{u"u1"_s, u"u2"_s, u"u5"_s, u"http://h/large.msu"_s}));
    EXPECT_EQ(listed.Find(9), large);
    // A serial that lies between existing ones but was never added gives no entry, not its
    // neighbour.
    EXPECT_EQ(listed.Find(3), std::nullopt);
}

// Row r of a table of `columns` texts: "r.c" in column c.
QString CellText(qsizetype row, int column)
{
    // The text names its own place, such as "341.2" for row 341, column 2, so a text that ends up
    // in the wrong cell cannot pass as the right one.
    return QString::number(row) + u'.' + QString::number(column);
}

// Odd rows text by text, even rows whole.
void AppendRows(RowTable& table, qsizetype from, qsizetype to, const QString& tag = {})
{
    // Row numbers are absolute, so from must equal the table's current row count for the texts to
    // match their places. The number also decides which form of Append is used, which makes both
    // forms alternate within one table.
    for (qsizetype row = from; row < to; ++row) {
        std::vector<QString> texts;
        for (int column = 0; column < table.ColumnCount(); ++column)
            texts.push_back(CellText(row, column) + tag);
        if (row % 2) {
            for (const QString& text : texts)
                table.Append(text);
        } else {
            // The addresses are collected once texts is complete. Taking them while it still grew
            // would leave them dangling whenever the vector moved its strings.
            std::vector<const QString*> pointers;
            for (const QString& text : texts)
                pointers.push_back(&text);
            table.Append(pointers.data(), pointers.size());
        }
    }
}

// The rows a copy should hold: [0, shared) plain, then [shared, count) tagged.
void ExpectRows(const RowTable& table, qsizetype shared, qsizetype count, const QString& tag)
{
    // A fatal assertion leaves this helper alone, not the test that called it. It still keeps the
    // loop from running over a table of the wrong length.
    ASSERT_EQ(table.RowCount(), count);
    for (qsizetype row = 0; row < count; ++row) {
        for (int column = 0; column < table.ColumnCount(); ++column)
            ASSERT_EQ(table.Text(row, column), CellText(row, column) + (row < shared ? u""_s : tag))
                << row << ' ' << column;
    }
    // Reading one row or one column past the end gives an empty text. With a count of 0 this also
    // covers reads from a table without rows.
    EXPECT_TRUE(table.Text(count, 0).isEmpty());
    EXPECT_TRUE(table.Text(0, table.ColumnCount()).isEmpty());
}

TEST(RowTable, CopiesKeepTheirRowsWhileTablesGrow)
{
    // Three texts a row: rows straddle the blocks, which double from 1,024 texts.
    RowTable table(3);
    std::vector<std::pair<RowTable, qsizetype>> copies;
    // 341 rows take 1,023 texts, so row 341 has its first text at the end of the first block and
    // its other two in the second. The counts 341 and 342 put a copy on each side of that row.
    for (const qsizetype rows : {0, 1, 341, 342, 1000, 5000}) {
        // Starts at the current row count, so each step adds just the missing rows and the earlier
        // copies share their beginning with the table.
        AppendRows(table, table.RowCount(), rows);
        copies.emplace_back(table, rows);
    }
    // A row half made is not part of a copy.
    table.Append(u"half"_s);
    // The table now holds one text of an unfinished row, yet the copy must still report 5,000
    // rows.
    copies.emplace_back(table, 5000);
    for (const auto& [copy, rows] : copies)
        ExpectRows(copy, rows, rows, {});

    // Two copies that grow on from one place each get their own rows there; the
    // original's rows and the other copies stay as they were.
    for (const qsizetype at : {qsizetype(341), qsizetype(1000)}) {
        // Index 2 is the copy with 341 rows and index 4 the one with 1,000, as in the list of row
        // counts above.
        RowTable first = copies[at == 341 ? 2 : 4].first;
        RowTable second = first;
        // The tags tell the branches apart from row at onwards. The first copy grows again after
        // the second has grown, so neither may write into space the other has taken.
        AppendRows(first, at, at + 2000, u"a"_s);
        AppendRows(second, at, at + 10, u"b"_s);
        AppendRows(first, at + 2000, at + 2001, u"a"_s);
        ExpectRows(first, at, at + 2001, u"a"_s);
        ExpectRows(second, at, at + 10, u"b"_s);
    }
    // The same check as before the copies branched: neither growing copy may have changed a row
    // that it shares with these.
    for (const auto& [copy, rows] : copies)
        ExpectRows(copy, rows, rows, {});
}

TEST(RowTable, ALargeTableKeepsEveryText)
{
    // 600,000 texts: the last blocks are large enough to be mapped on their own.
    RowTable table(2);
    AppendRows(table, 0, 150000);
    // Taken at half size, so the original's growth to twice as many rows must leave this copy's
    // 150,000 rows and its row count alone.
    const RowTable half = table;
    AppendRows(table, 150000, 300000);
    ExpectRows(half, 150000, 150000, {});
    ExpectRows(table, 300000, 300000, {});
}

TEST(RowTable, CopiesReadOnOtherThreadsWhileTheTableGrows)
{
    RowTable table(2);
    std::mutex mutex;
    std::condition_variable handed;
    std::deque<RowTable> copies;
    bool done = false;
    std::jthread reader([&] {
        for (;;) {
            std::unique_lock lock(mutex);
            // The condition is tested under the mutex, so a notification sent before the reader
            // waits is not lost and a spurious wake-up does no harm.
            handed.wait(lock, [&] { return done || !copies.empty(); });
            // Reached with an empty queue just when done is set. Copies still waiting at that
            // moment are checked first, so none that was queued is skipped.
            if (copies.empty())
                return;
            // The copy is moved out under the lock and read after the unlock. Holding the lock
            // while reading would stop the writer at its next push and hide the overlap this test
            // is for.
            const RowTable copy = std::move(copies.front());
            copies.pop_front();
            lock.unlock();
            ExpectRows(copy, copy.RowCount(), copy.RowCount(), {});
        }
    });
    for (qsizetype rows = 0; rows < 4000; rows += 37) {
        // The table itself is touched by this thread alone and needs no lock; the mutex guards the
        // queue and the done flag. The last step starts at row 3,996 and ends at 4,033, the count
        // expected below.
        AppendRows(table, rows, rows + 37);
        std::lock_guard lock(mutex);
        copies.push_back(table);
        handed.notify_one();
    }
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    handed.notify_one();
    // Waits until the reader has checked the remaining copies, before the final look at the table.
    reader.join();
    ExpectRows(table, table.RowCount(), 4033, {});
}

TEST(RowTable, TextsOfEveryKindComeBackAsGiven)
{
    // Latin-1 and wider texts, repeats of recent rows' texts, empty ones, and a text
    // longer than the first blocks of characters.
    const QString wide = u"Mise \u00e0 jour \u2013 \u65e5\u672c \U0001F600"_s;
    const QString latin1 = u"Aktualisierung f\u00fcr \u00c4"_s;
    // Just the last of the 70,001 characters lies outside Latin-1, so the text's width cannot be
    // judged from its beginning.
    const QString longText = QString(70000, u'x') + u'\u0101';
    // "x64" and "X64 " differ from the repeated "X64" by case and by a trailing space, and must
    // not be taken for a repeat of it. The null and the empty string compare equal in Qt, so
    // either may come back for the other.
    const std::vector<std::vector<QString>> rows = {
        {u"X64"_s, wide, QString()},   {u"X86"_s, wide, latin1},     {u"X64"_s, latin1, wide},
        {u"X64"_s, longText, u"a"_s},  {QString(), u"X64"_s, u""_s}, {u"X86"_s, longText, wide},
        {u"x64"_s, u"X64 "_s, latin1},
    };
    RowTable table(3);
    std::vector<RowTable> copies;
    for (const auto& row : rows) {
        for (const QString& text : row)
            table.Append(text);
        copies.push_back(table);
    }
    // A copy that grows on its own past the second row leaves the others as they were.
    RowTable grown = copies[1];
    for (int row = 0; row < 50; ++row) {
        for (const QString& text : {longText, wide, u"y"_s})
            grown.Append(text);
    }
    for (std::size_t count = 0; count < copies.size(); ++count) {
        // The copy at index count was taken after count + 1 rows, and must not show those added
        // since.
        ASSERT_EQ(copies[count].RowCount(), static_cast<qsizetype>(count + 1));
        for (std::size_t row = 0; row <= count; ++row) {
            for (int column = 0; column < 3; ++column) {
                const auto at = static_cast<qsizetype>(row);
                EXPECT_EQ(copies[count].Text(at, column), rows[row][column]) << row << column;
                QString appended = u"<"_s;
                // AppendText has to add to the string it is given; the "<" put there first would
                // be lost if it assigned instead.
                copies[count].AppendText(appended, at, column);
                EXPECT_EQ(appended, u"<"_s + rows[row][column]);
            }
        }
    }
    ASSERT_EQ(grown.RowCount(), 52);
    EXPECT_EQ(grown.Text(1, 2), latin1);
    EXPECT_EQ(grown.Text(51, 0), longText);
    EXPECT_EQ(grown.Text(51, 1), wide);
}

TEST(PatchCatalogue, SelectionCombos)
{
    EXPECT_EQ(PatchCatalogue().VersionNames(), QStringList{});

    PatchCatalogue catalogue;
    // Expected order is by code unit, where 'W' (0x57) comes before 'a' (0x61). An order that
    // ignored case would put "ace" ahead of "WIN10_22H2".
    for (const QString& name : {u"WIN10_22H2"_s, u"2019"_s, u"ace"_s})
        catalogue.AddVersionName(name);
    // The names in key order: the window's combo box sorts them.
    EXPECT_EQ(catalogue.VersionNames(), (QStringList{u"2019"_s, u"WIN10_22H2"_s, u"ace"_s}));
}

struct SizeCase
{
    QByteArray stored; // the value line, or empty for no line at all
    std::int64_t size;
    QString text;
};

TEST(PatchSizeCache, LookUp)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"PatchSize.ini"_s);
    // Sizes are cut down, not rounded, and the unit changes once the whole kilobytes exceed 1,024:
    // 1049599 / 1024 gives 1024 and stays in KB, 1049600 / 1024 gives 1025 and becomes 1 MB.
    // Likewise 2621440 bytes are 2.5 MB and show as 2 MB. The no-break space stands in a literal
    // of its own because the digits after it would otherwise be read as part of the hex escape.
    const SizeCase cases[] = {
        {"1049599", 1049599, u"1024 KB"_s},
        {"1049600", 1049600, u"1 MB"_s},
        {"2621440", 2621440, u"2 MB"_s},
        {"4295032831", 4295032831, u"4096 MB"_s},
        {"4296015872", 4296015872, u"4097 MB"_s},
        {"5000000000", 5000000000, u"4768 MB"_s},
        {"0", 0, u"0 KB"_s},
        {"\xC2\xA0"
         "2048",
         2048, u"2 KB"_s}, // a no-break space, which is trimmed
        {"12abc", 12, u"0 KB"_s},
        // Not a number: the caller's size stays, the text shows it.
        {"abc", 0, u"0 KB"_s},
        {"-5", 0, u"0 KB"_s},
    };
    QByteArray ini = "[KB1]\nempty=\n";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        ini += "k" + QByteArray::number(qulonglong(i)) + "=" + cases[i].stored + "\n";
    test::WriteBytes(path, ini);
    const PatchSizeCache cache(path);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].stored.toStdString());
        std::int64_t size = 0;
        // A marker that shows whether Lookup wrote the text.
        QString text = u"caller"_s;
        // Section and key are given in the other case than in the file, "kb1" for [KB1] and "K0"
        // for k0, so each case also checks that case is ignored.
        cache.Lookup(u"kb1", u"K"_s + QString::number(i), size, text);
        EXPECT_EQ(size, cases[i].size);
        EXPECT_EQ(text, cases[i].text);
    }
    // A key without a value is treated like a key that is not there: size and text both keep what
    // the caller put in.
    for (const QString& key : {u"empty"_s, u"missing"_s}) {
        std::int64_t size = 0;
        QString text = u"caller"_s;
        cache.Lookup(u"KB1", key, size, text);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(text, u"caller"_s);
    }
}

TEST(PatchSizeCache, StoreKeepsVariantsApartAndCreatesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"PatchSize.ini"_s);
    PatchSizeCache cache(path);
    // No file exists yet. One key is the beginning of the other, so a match on the prefix would
    // mix up 4096 and 0.
    ASSERT_TRUE(cache.Store(u"KB1"_s, u"2019X64"_s, 4096));
    ASSERT_TRUE(cache.Store(u"KB1"_s, u"2019"_s, 0));
    std::int64_t size = 0;
    QString text;
    cache.Lookup(u"kb1", u"2019x64", size, text);
    EXPECT_EQ(size, 4096);
    EXPECT_EQ(text, u"4 KB"_s);

    // A new reader of the file sees both values once they are written.
    ASSERT_TRUE(cache.Flush());
    const PatchSizeCache reread(path);
    // Starts from a value that was never stored, so the 0 read back must come from the file and
    // not from the variable.
    size = 7;
    reread.Lookup(u"KB1", u"2019", size, text);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(text, u"0 KB"_s);
    size = 0;
    reread.Lookup(u"KB1", u"2019X64", size, text);
    EXPECT_EQ(size, 4096);
}

// Far longer than a test runs, so Store does not write by itself and the file changes when Flush
// is called or the cache is destroyed.
constexpr std::chrono::hours kNoPeriodicFlush{1};

// Gives 0 for a stored 0 as well as for a missing key, so a test that must tell the two apart has
// to call Lookup itself.
std::int64_t CachedSize(const PatchSizeCache& cache, const QString& section, const QString& key)
{
    std::int64_t size = 0;
    QString text;
    cache.Lookup(section, key, size, text);
    return size;
}

TEST(PatchSizeCache, SizesAreWrittenInBatchesBesideTheServersLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"PatchSize.ini"_s);
    // The list uses CRLF line ends, which the lines added by a flush must take over.
    const QByteArray serverList = "[KB1]\r\nWIN10X64=4096\r\n\r\n[KB2]\r\nWIN10=0\r\n";
    test::WriteBytes(path, serverList);
    {
        PatchSizeCache cache(path, kNoPeriodicFlush);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(cache.Store(u"KB9"_s, u"K%1"_s.arg(i), 1000 + i));
        ASSERT_TRUE(cache.Store(u"KB2"_s, u"WIN10"_s, 2048));
        // The same key as K0 in another case: it replaces the 1000 stored above and adds nothing.
        // That leaves four unwritten sizes, K0 to K2 of KB9 and WIN10 of KB2.
        ASSERT_TRUE(cache.Store(u"kb9"_s, u"k0"_s, 999));
        // Learnt in memory: the file is untouched until a flush, the look-ups see them.
        EXPECT_EQ(test::ReadBytes(path), serverList);
        EXPECT_EQ(cache.Unwritten(), 4u);
        EXPECT_EQ(CachedSize(cache, u"KB9"_s, u"K0"_s), 999);
        EXPECT_EQ(CachedSize(cache, u"KB2"_s, u"WIN10"_s), 2048);
        ASSERT_TRUE(cache.Flush());
        EXPECT_EQ(cache.Unwritten(), 0u);
        // WIN10 is changed in its place, the new section goes to the end, and the names keep the
        // spelling of their first Store, K0 and not k0.
        EXPECT_EQ(test::ReadBytes(path), "[KB1]\r\nWIN10X64=4096\r\n\r\n[KB2]\r\nWIN10=2048\r\n"
                                         "[KB9]\r\nK0=999\r\nK1=1001\r\nK2=1002\r\n");
        // Not flushed on purpose: the end of the block destroys the cache, which has to write this
        // size.
        ASSERT_TRUE(cache.Store(u"KB3"_s, u"X"_s, 5));
    }
    // The end of the cache's life wrote the last size.
    const PatchSizeCache reread(path);
    EXPECT_EQ(CachedSize(reread, u"KB3"_s, u"X"_s), 5);
    EXPECT_EQ(CachedSize(reread, u"KB1"_s, u"WIN10X64"_s), 4096);
}

TEST(PatchSizeCache, StoreWritesOnceTheIntervalHasPassed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"PatchSize.ini"_s);
    // With an interval of zero the time has passed at any Store, so the size reaches the file
    // without a call to Flush.
    PatchSizeCache cache(path, std::chrono::milliseconds(0));
    ASSERT_TRUE(cache.Store(u"KB1"_s, u"K"_s, 7));
    EXPECT_EQ(cache.Unwritten(), 0u);
    EXPECT_EQ(test::ReadBytes(path), "[KB1]\nK=7\n");
}

TEST(PatchSizeCache, TwoCachesOnOneFileKeepEachOthersSizes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"PatchSize.ini"_s);
    test::WriteBytes(path, "[KB1]\nA=1\n");
    // Both caches are made before either writes. The second flush must therefore add its lines to
    // the file as it is by then, or B, which the first one wrote, would be lost.
    PatchSizeCache window(path, kNoPeriodicFlush);
    PatchSizeCache commandLine(path, kNoPeriodicFlush);
    ASSERT_TRUE(window.Store(u"KB1"_s, u"B"_s, 2));
    ASSERT_TRUE(commandLine.Store(u"KB1"_s, u"C"_s, 3));
    ASSERT_TRUE(commandLine.Store(u"KB2"_s, u"D"_s, 4));
    ASSERT_TRUE(window.Flush());
    ASSERT_TRUE(commandLine.Flush());
    EXPECT_EQ(test::ReadBytes(path), "[KB1]\nA=1\nB=2\nC=3\n[KB2]\nD=4\n");
}

TEST(PatchSizeCache, AFailedFlushKeepsTheFileAndTheSizes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"PatchSize.ini"_s);
    test::WriteBytes(path, "[KB1]\nA=1\n");
    PatchSizeCache cache(path, kNoPeriodicFlush);
    // A value line takes 20 bytes, so 2,000 of them come to 40,000 bytes even without the section
    // headers, well past the 4,096 allowed below.
    constexpr int kSizes = 2000;
    for (int i = 0; i < kSizes; ++i)
        ASSERT_TRUE(cache.Store(u"KB%1"_s.arg(i), u"WIN10X6422H2"_s, 100000 + i));

    // A file-size limit makes the disk "full" after 4 KiB.
    bool flushed = false;
    if (!test::FileSizeLimit::kSupported)
        GTEST_SKIP() << test::kNoFileSizeLimit;
    {
        // The limit holds to the end of this block. It has to be gone before the later flush,
        // which is expected to succeed.
        const test::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.Set());
        flushed = cache.Flush();
    }

    EXPECT_FALSE(flushed);
    EXPECT_EQ(cache.LastError().Kind(), ErrorKind::Failed);
    EXPECT_TRUE(cache.LastError().Reason().contains(u"PatchSize.ini"_s));
    // A flush that fails part way counts none of its sizes as written, and the file still has its
    // old content, not a cut-off new one.
    EXPECT_EQ(cache.Unwritten(), std::size_t(kSizes));
    EXPECT_EQ(test::ReadBytes(path), "[KB1]\nA=1\n");
    // The sizes were kept: the next flush writes them all.
    ASSERT_TRUE(cache.Flush());
    EXPECT_FALSE(cache.LastError());
    const PatchSizeCache reread(path);
    // KB1 is also one of the sections stored above, so the line that was in the file before must
    // survive next to the new one.
    EXPECT_EQ(CachedSize(reread, u"KB1"_s, u"A"_s), 1);
    for (int i = 0; i < kSizes; i += 499)
        EXPECT_EQ(CachedSize(reread, u"KB%1"_s.arg(i), u"WIN10X6422H2"_s), 100000 + i);
}

} // namespace
} // namespace patchwell
