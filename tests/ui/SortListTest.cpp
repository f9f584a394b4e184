#include "catalogue/NumberedRows.h"
#include "ui/CSortHeaderCtrl.h"
#include "ui/CSortListCtrl.h"
#include "ui/PatchListModel.h"

#include <QAbstractItemModelTester>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

// Each entry is a name, a comma and a width. FileSize appears twice, once visible and once with
// width 0, so columns have to be told apart by index and not by name.
const QString kDialogHeadings =
    u"Sr.No,100;OS Bit,100;OS version,100;KB Article,100;D,40;Severity,70;FileSize,100;"
    u"MS Bulletin,100;Description,500;URL,0;FileSize,0"_s;

QStringList ColumnNames(CSortListCtrl& list)
{
    QStringList names;
    for (int c = 0; c < list.Model().columnCount(); ++c)
        names.append(list.Model().headerData(c, Qt::Horizontal).toString());
    return names;
}

// Widths come from the header and not from the model, so they are what the view really lays out.
QList<int> ColumnWidths(CSortListCtrl& list)
{
    QList<int> widths;
    for (int c = 0; c < list.Model().columnCount(); ++c)
        widths.append(list.horizontalHeader()->sectionSize(c));
    return widths;
}

// The texts of one column, top to bottom.
QStringList Column(const CSortListCtrl& list, int column)
{
    QStringList texts;
    for (int row = 0; row < list.GetItemCount(); ++row)
        texts.append(list.GetItemText(row, column));
    return texts;
}

// Mouse events of a header arrive at its viewport, so the click goes there. The middle of the
// section keeps clear of the edges, where a press would start a resize: with widths 60 and 80,
// column 1 is clicked at 60 + 40 = 100. The list must be shown and the column must have a width.
void ClickHeading(CSortListCtrl& list, int column)
{
    QHeaderView* header = list.horizontalHeader();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
}

} // namespace

TEST(SortList, HeadingStringRules)
{
    struct Case
    {
        QString headings;
        QStringList names;
        QList<int> widths;
    };
    // A name counts once its comma is there, so "B," gives a column of width 0 while "Tail" gives
    // none. A width is read from its leading digits, so " 7px" is 7; text without digits and
    // negative numbers end as 0.
    const Case cases[] = {
        {u""_s, {}, {}},
        {u"A,10;B,20"_s, {u"A"_s, u"B"_s}, {10, 20}},
        {u"A,10;B,"_s, {u"A"_s, u"B"_s}, {10, 0}},      // width missing at the end
        {u"A,10;Tail"_s, {u"A"_s}, {10}},               // trailing name without comma
        {u"A,wide;B, 7px"_s, {u"A"_s, u"B"_s}, {0, 7}}, // non-numeric, leading blank
        {u"A,-5"_s, {u"A"_s}, {0}},
    };
    for (const Case& test : cases) {
        // A fresh list for each case keeps the columns of one from showing up in the next.
        CSortListCtrl list;
        // Even empty or malformed headings are accepted; the return value does not report them.
        EXPECT_TRUE(list.SetColumnHeadings(test.headings));
        EXPECT_EQ(ColumnNames(list), test.names) << test.headings.toStdString();
        EXPECT_EQ(ColumnWidths(list), test.widths) << test.headings.toStdString();
        EXPECT_EQ(list.m_columnCount, test.names.size());
    }
}

TEST(SortList, DialogHeadingsTwiceGiveElevenColumnsWithHiddenDataColumns)
{
    CSortListCtrl list;
    list.SetColumnHeadings(kDialogHeadings);
    // The second call must replace the columns of the first: eleven in the end, not twenty-two.
    list.SetColumnHeadings(kDialogHeadings);
    EXPECT_EQ(ColumnNames(list),
              (QStringList{u"Sr.No"_s, u"OS Bit"_s, u"OS version"_s, u"KB Article"_s, u"D"_s,
                           u"Severity"_s, u"FileSize"_s, u"MS Bulletin"_s, u"Description"_s,
                           u"URL"_s, u"FileSize"_s}));
    EXPECT_EQ(ColumnWidths(list), (QList<int>{100, 100, 100, 100, 40, 70, 100, 100, 500, 0, 0}));
    EXPECT_FALSE(list.horizontalHeader()->isSortIndicatorShown());
    for (int c = 0; c < 11; ++c) {
        const auto alignment = list.Model()
                                   .headerData(c, Qt::Horizontal, Qt::TextAlignmentRole)
                                   .value<Qt::Alignment>();
        EXPECT_TRUE(alignment & Qt::AlignLeft);
    }
    // The zero-width columns still carry their texts.
    QStringList row;
    // Each text carries its column number, so one that landed in the wrong column would show.
    for (int c = 0; c < 11; ++c)
        row.append(u"t%1"_s.arg(c));
    list.AddRow(row);
    EXPECT_EQ(list.GetItemText(0, 9), u"t9"_s);
    EXPECT_EQ(list.GetItemText(0, 10), u"t10"_s);
}

TEST(SortList, CompareRowsKinds)
{
    struct Case
    {
        QString a;
        QString b;
        int ascending; // expected sign ascending; descending is the opposite
    };
    const Case cases[] = {
        {u"9"_s, u"10"_s, -1}, // numbers, not text
        {u""_s, u"0"_s, 0},    // empty reads as 0
        {u""_s, u"3"_s, -1},
        {u"12"_s, u"abc"_s, 1},                // a is a number: abc reads as 0
        {u"3221225472"_s, u"2147483648"_s, 1}, // 3 GiB after 2 GiB: no 32-bit clamp
        {u"2147483648"_s, u"2147483647"_s, 1},
        {u"99999999999999999999"_s, u"9223372036854775806"_s, 1}, // beyond 64 bits: clamped
        {u"31/12/2020"_s, u"01/01/2021"_s, -1},                   // year first
        {u"02/01/2021"_s, u"01/01/2021"_s, 1},
        {u"01/02/2021"_s, u"28/01/2021"_s, 1}, // month before day
        {u"15/06/2021"_s, u"15/06/2021"_s, 0},
        {u"1234 KB"_s, u"200 KB"_s, -1}, // text: "1" before "2"
        {u"X64"_s, u"X86"_s, -1},
        {u"abc"_s, u"abd"_s, -1},
    };
    CSortListCtrl list;
    list.SetColumnHeadings(u"C,10"_s);
    // CompareRows takes the column and the direction from the list it is given, so the test sets
    // both fields directly instead of clicking.
    list.m_sortColumn = 0;
    for (const Case& test : cases) {
        const RowRecord a{{test.a}, false, RowMark::None};
        const RowRecord b{{test.b}, false, RowMark::None};
        list.m_sortAscending = 1;
        const int up = CSortListCtrl::CompareRows(a, b, list);
        // Only the sign of the result counts, so it is reduced to -1, 0 or 1 before the
        // comparison: 7 becomes 1 and -3 becomes -1.
        EXPECT_EQ((up > 0) - (up < 0), test.ascending)
            << test.a.toStdString() << " vs " << test.b.toStdString();
        list.m_sortAscending = 0;
        const int down = CSortListCtrl::CompareRows(a, b, list);
        // Descending must be the exact mirror of ascending, and equal rows stay at 0 both ways.
        EXPECT_EQ((down > 0) - (down < 0), -test.ascending)
            << test.a.toStdString() << " vs " << test.b.toStdString();
    }
    // Text that is not a number sorts as text against a number, the first text deciding.
    const RowRecord text{{u"abc"_s}, false, RowMark::None};
    const RowRecord number{{u"12"_s}, false, RowMark::None};
    list.m_sortAscending = 1;
    EXPECT_GT(CSortListCtrl::CompareRows(text, number, list), 0);
}

TEST(SortList, HeadingClicksSortToggleAndKeepRowsWhole)
{
    CSortListCtrl list;
    list.SetColumnHeadings(u"Sr.No,60;Name,80;Date,80;Size,80;D,40"_s);
    list.resize(600, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // The sizes 10, 9, 100 and empty would sort differently as text, and the dates differently by
    // their first characters, so each column proves its own kind of comparison.
    const std::vector<QStringList> rows = {
        {u"1"_s, u"delta"_s, u"02/01/2021"_s, u"10"_s, u""_s},
        {u"2"_s, u"alpha"_s, u"31/12/2020"_s, u"9"_s, u""_s},
        {u"3"_s, u"charlie"_s, u"01/01/2021"_s, u"100"_s, u""_s},
        {u"4"_s, u"bravo"_s, u"15/03/2019"_s, u""_s, u""_s},
    };
    list.AddRows(rows);
    list.SetCheck(0, true);                  // "delta"
    list.SetRowMark(2, RowMark::Downloaded); // "charlie"

    // The first click on a column sorts it ascending. The row of "delta" moves from 0 to 3 and
    // must bring its check along, while "charlie" ends at row 2 with its mark.
    ClickHeading(list, 1);
    EXPECT_EQ(Column(list, 1), (QStringList{u"alpha"_s, u"bravo"_s, u"charlie"_s, u"delta"_s}));
    EXPECT_EQ(Column(list, 0), (QStringList{u"2"_s, u"4"_s, u"3"_s, u"1"_s})); // not renumbered
    EXPECT_TRUE(list.GetCheck(3));
    EXPECT_EQ(list.Model().index(2, 4).data(Qt::AccessibleDescriptionRole).toString(),
              u"Downloaded"_s);
    EXPECT_EQ(list.m_sortColumn, 1);
    EXPECT_EQ(list.m_sortAscending, 1);

    // A second click on the same column only turns the direction round.
    ClickHeading(list, 1);
    EXPECT_EQ(Column(list, 1), (QStringList{u"delta"_s, u"charlie"_s, u"bravo"_s, u"alpha"_s}));
    EXPECT_EQ(list.m_sortAscending, 0);

    // A different column starts ascending again, although the last sort was descending. 15/03/2019
    // comes first because the year is compared before the day.
    ClickHeading(list, 2);
    EXPECT_EQ(Column(list, 2),
              (QStringList{u"15/03/2019"_s, u"31/12/2020"_s, u"01/01/2021"_s, u"02/01/2021"_s}));
    EXPECT_EQ(list.m_sortAscending, 1);

    ClickHeading(list, 3);
    EXPECT_EQ(Column(list, 3), (QStringList{u""_s, u"9"_s, u"10"_s, u"100"_s}));
    // The empty size reads as 0, so it moves from the top to the bottom.
    ClickHeading(list, 3);
    EXPECT_EQ(Column(list, 3), (QStringList{u"100"_s, u"10"_s, u"9"_s, u""_s}));

    // The header keeps no sort state of its own and shows no indicator.
    EXPECT_EQ(list.Header()->m_sortColumn, -1);
    EXPECT_FALSE(list.Header()->isSortIndicatorShown());
}

TEST(SortList, SortUsesTheAddedTextsAndRefillKeepsInsertionOrder)
{
    CSortListCtrl list;
    list.SetColumnHeadings(u"N,50"_s);
    list.OnColumnClick(0); // empty list: nothing to sort, state still moves
    EXPECT_EQ(list.m_sortColumn, 0);
    EXPECT_EQ(list.m_sortAscending, 1);

    list.AddRows({{u"3"_s}, {u"1"_s}, {u"2"_s}});
    // The click on the empty list already counted as the ascending one, so this one sorts
    // descending.
    list.OnColumnClick(0);
    EXPECT_EQ(Column(list, 0), (QStringList{u"3"_s, u"2"_s, u"1"_s}));

    // Emptying the list keeps the sort column and direction. New rows are still not sorted on
    // arrival: they stay as 5, 7, 6 until the next click.
    list.RemoveAllRows();
    EXPECT_EQ(list.GetItemCount(), 0);
    list.AddRows({{u"5"_s}, {u"7"_s}, {u"6"_s}});
    EXPECT_EQ(Column(list, 0), (QStringList{u"5"_s, u"7"_s, u"6"_s}));
    list.OnColumnClick(0); // the direction toggles from where it was
    EXPECT_EQ(Column(list, 0), (QStringList{u"5"_s, u"6"_s, u"7"_s}));

    // Byte counts of packages of 2 GiB and more sort by their value.
    list.RemoveAllRows();
    list.AddRows({{u"3221225472"_s}, {u"1048576"_s}, {u"2147483648"_s}, {u"4294967296"_s}});
    // The click before was ascending, so this one is descending and the largest count comes first.
    list.OnColumnClick(0);
    EXPECT_EQ(Column(list, 0),
              (QStringList{u"4294967296"_s, u"3221225472"_s, u"2147483648"_s, u"1048576"_s}));
}

TEST(SortList, HeadingSortOrdersRowsAsCompareRowsDoes)
{
    // A column of numbers, dates and words mixed: the kind of each comparison depends on
    // which row comes first, so this is no strict order, and the sort must still hold.
    CSortListCtrl list;
    list.SetColumnHeadings(u"N,50"_s);
    std::vector<QStringList> rows;
    // The remainder by 4 deals out the four kinds in turn, so unlike neighbours meet all through
    // the sort. The smaller moduli repeat texts, which gives many ties.
    for (int i = 0; i < 3000; ++i) {
        QString text;
        switch (i % 4) {
        case 0:
            text = u"Word %1"_s.arg(i % 89);
            break;
        case 1:
            text = QString::number(i % 97);
            break;
        case 2:
            // Adding 10 keeps day and month at two digits without padding: i = 2 gives 12/12/2012.
            // Only the shape of a date matters, so some days lie beyond 31.
            text = u"%1/%2/20%3"_s.arg(i % 28 + 10).arg(i % 12 + 10).arg(i % 30 + 10);
            break;
        default:
            // Multiples of three become empty texts: 3 gives an empty one, 7 gives "word 7".
            text = i % 3 ? u"word %1"_s.arg(i % 13) : QString();
            break;
        }
        rows.push_back({text});
    }
    list.AddRows(rows);
    for (int click = 0; click < 2; ++click) {
        // The rows are copied before the click, so both sorts start from the same order. Ties, and
        // comparisons that contradict each other, come out the same only if the starting order
        // does.
        std::vector<RowRecord> records;
        for (int row = 0; row < list.GetItemCount(); ++row)
            records.push_back(list.Model().Row(row));
        // The click has to come before the reference sort, because it sets the column and
        // direction that CompareRows reads from the list. The first round is ascending, the second
        // descending.
        list.OnColumnClick(0);
        std::stable_sort(records.begin(), records.end(), [&](const auto& a, const auto& b) {
            return CSortListCtrl::CompareRows(a, b, list) < 0;
        });
        QStringList expected;
        for (const RowRecord& record : records)
            expected.append(record.texts[0]);
        EXPECT_EQ(Column(list, 0), expected) << "click " << click;
    }
    EXPECT_EQ(list.GetItemCount(), 3000);
}

TEST(SortList, CheckBoxesAndRowMarks)
{
    CSortListCtrl list;
    list.SetColumnHeadings(kDialogHeadings);
    list.resize(900, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    std::vector<QStringList> rows;
    // Eleven texts per row match the eleven dialog headings. Column 4 is left empty, as that is
    // where the row marks are shown.
    for (int i = 1; i <= 3; ++i)
        rows.push_back({QString::number(i), u"X64"_s, u"WIN10_22H2"_s, u"KB%1"_s.arg(i), u""_s,
                        u"Critical"_s, u"1 KB"_s, u"MS%1"_s.arg(i), u"d"_s, u"u"_s, u"1024"_s});
    list.AddRows(rows);

    PatchListModel& model = list.Model();
    // Only the first column carries the check box; the flags of column 3 show that the others do
    // not offer one.
    EXPECT_EQ(model.index(1, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    EXPECT_TRUE(model.flags(model.index(1, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.flags(model.index(1, 3)) & Qt::ItemIsUserCheckable);

    // A click on the check box checks the row.
    const QRect cell = list.visualRect(model.index(1, 0));
    const QPoint box(cell.left() + 10, cell.center().y());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, box);
    EXPECT_TRUE(list.GetCheck(1));
    EXPECT_FALSE(list.GetCheck(0));
    // Space toggles the current row, as on the original list.
    list.setCurrentIndex(model.index(2, 0));
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_TRUE(list.GetCheck(2));

    // A row without a mark must offer no decoration at all, not an empty picture.
    EXPECT_FALSE(model.index(0, 4).data(Qt::DecorationRole).isValid());
    list.SetRowMark(0, RowMark::Failed);
    list.SetRowMark(1, RowMark::Downloaded);
    EXPECT_EQ(model.index(0, 4).data(Qt::AccessibleDescriptionRole).toString(), u"Failed"_s);
    EXPECT_EQ(model.index(1, 4).data(Qt::AccessibleDescriptionRole).toString(), u"Downloaded"_s);
    EXPECT_TRUE(model.index(0, 4).data(Qt::DecorationRole).isValid() ||
                model.index(0, 4).data(Qt::DecorationRole).canConvert<QIcon>());
    EXPECT_EQ(list.GetItemText(1, 4), u""_s); // the mark leaves the text empty
}

TEST(SortList, BatchesAppendWithoutResetKeepingChecksAndScrollPosition)
{
    CSortListCtrl list;
    list.SetColumnHeadings(u"Sr.No,60;Name,200"_s);
    list.resize(400, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // The tester follows the model's signals and aborts the test as soon as they disagree with its
    // contents, so it has to be attached before the first row is added.
    QAbstractItemModelTester tester(&list.Model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&list.Model(), &QAbstractItemModel::modelReset);

    int serial = 0;
    // The serial number is captured by reference and runs on from batch to batch, so the last of
    // 500 + 10 x 200 rows is number 2500.
    const auto batch = [&](int count) {
        std::vector<QStringList> rows;
        for (int i = 0; i < count; ++i) {
            ++serial;
            rows.push_back({QString::number(serial), u"row %1"_s.arg(serial)});
        }
        return rows;
    };
    list.AddRows(batch(500));
    list.SetCheck(10, true);
    list.SetCheck(300, true);
    // Pending layout work has to run before scrolling, so that the scroll range already covers the
    // new rows.
    QCoreApplication::processEvents();
    list.scrollTo(list.Model().index(250, 0), QAbstractItemView::PositionAtTop);
    QCoreApplication::processEvents();
    const int scroll = list.verticalScrollBar()->value();
    // At 0 the later comparison would prove nothing, since a view thrown back to the top would
    // pass it too.
    ASSERT_GT(scroll, 0);
    for (int i = 0; i < 10; ++i) {
        // AddRows returns the index of the first row it added: 500, then 700, up to 2300.
        EXPECT_EQ(list.AddRows(batch(200)), 500 + i * 200);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(list.GetItemCount(), 2500);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(list.verticalScrollBar()->value(), scroll);
    EXPECT_TRUE(list.GetCheck(10));
    EXPECT_TRUE(list.GetCheck(300));
    // The neighbour of a checked row shows that checks have neither spread nor shifted.
    EXPECT_FALSE(list.GetCheck(11));
    EXPECT_EQ(list.GetItemText(2499, 0), u"2500"_s);

    // Sorting and emptying run under the tester as well, so their signals are checked along with
    // those of the inserts.
    list.OnColumnClick(1);
    list.RemoveAllRows();
    EXPECT_EQ(list.Model().rowCount(), 0);
}

TEST(SortList, RowsAreFittedToTheColumns)
{
    CSortListCtrl list;
    // Without columns there is no place for a text, so the row is refused with -1 instead of an
    // index.
    EXPECT_EQ(list.AddRow({u"a"_s}), -1); // no columns yet
    list.SetColumnHeadings(u"A,10;B,10;C,10"_s);
    EXPECT_EQ(list.AddRow({u"1"_s}), 0);
    EXPECT_EQ(list.AddRow({u"1"_s, u"2"_s, u"3"_s, u"4"_s}), 1);
    // A short row is filled up with empty texts and a long one loses its surplus.
    EXPECT_EQ(list.GetRowTexts(0), (QStringList{u"1"_s, u""_s, u""_s}));
    EXPECT_EQ(list.GetRowTexts(1), (QStringList{u"1"_s, u"2"_s, u"3"_s}));
}

TEST(SortList, NumberedRowsShareTheirTablesAndEmptyingIsOneReset)
{
    CSortListCtrl list;
    list.SetColumnHeadings(u"N,10;A,10;B,10"_s);
    QAbstractItemModelTester tester(&list.Model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&list.Model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&list.Model(), &QAbstractItemModel::rowsInserted);
    // The number given to a table is its texts per row, and Append fills it row by row: the first
    // table becomes (a1, b1) and (a2, b2).
    RowTable first(2);
    RowTable second(3); // one text more than the list has room for
    for (const QString& text : {u"a1"_s, u"b1"_s, u"a2"_s, u"b2"_s})
        first.Append(text);
    for (const QString& text : {u"x"_s, u"y"_s, u"z"_s})
        second.Append(text);
    // Numbering starts at 7. PickFrom chooses the table that the following Pick calls refer to,
    // and Pick takes a row index in it, so this holds a2, b2 from the first table and x, y, z from
    // the second.
    NumberedRows rows(7);
    rows.PickFrom(first);
    rows.Pick(1);
    rows.PickFrom(second);
    rows.Pick(0);

    EXPECT_EQ(list.AddRow({u"1"_s, u"only"_s}), 0);
    list.SetCheck(0, true);
    EXPECT_EQ(list.AddRows(rows), 1);
    // The running number takes column 0 and the picked texts follow it. That leaves two columns,
    // so "z" is dropped.
    EXPECT_EQ(list.GetRowTexts(1), (QStringList{u"7"_s, u"a2"_s, u"b2"_s}));
    EXPECT_EQ(list.GetRowTexts(2), (QStringList{u"8"_s, u"x"_s, u"y"_s}));
    EXPECT_TRUE(list.GetCheck(0));
    // One insert for the single row and one for the whole batch: the batch must not be announced
    // row by row.
    EXPECT_EQ(inserts.count(), 2);
    EXPECT_EQ(resets.count(), 0);

    list.RemoveAllRows();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(list.GetItemCount(), 0);
    // The rows went, the tables they were picked from stay whole.
    EXPECT_EQ(first.Text(1, 0), u"a2"_s);

    // The picked rows can be added a second time, and their numbers start at 7 again.
    list.AddRows(rows);
    // Going down to two columns cuts b2 off the stored row. The third column comes back empty,
    // because the texts are not fetched from the table again.
    list.SetColumnHeadings(u"N,10;A,10"_s);
    list.SetColumnHeadings(u"N,10;A,10;B,10"_s);
    EXPECT_EQ(list.GetRowTexts(0), (QStringList{u"7"_s, u"a2"_s, u""_s})); // cut stays cut
}

TEST(SortList, AClickOnAWideCellNeverScrollsSideways)
{
    CSortListCtrl list;
    list.SetColumnHeadings(u"Sr.No,60;Name,100;Description,900"_s);
    list.resize(400, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    std::vector<QStringList> rows;
    for (int i = 1; i <= 100; ++i)
        rows.push_back({QString::number(i), u"row %1"_s.arg(i), u"a long description"_s});
    list.AddRows(rows);
    QCoreApplication::processEvents();
    ASSERT_GT(list.horizontalScrollBar()->maximum(), 0);
    ASSERT_EQ(list.horizontalScrollBar()->value(), 0);

    const QRect cell = list.visualRect(list.Model().index(2, 2));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center());
    QCoreApplication::processEvents();
    EXPECT_EQ(list.currentIndex().column(), 2);
    EXPECT_EQ(list.horizontalScrollBar()->value(), 0);
    // Keys still bring a row out of sight into view, up and down.
    list.setCurrentIndex(list.Model().index(90, 2));
    QCoreApplication::processEvents();
    EXPECT_GT(list.verticalScrollBar()->value(), 0);
    EXPECT_EQ(list.horizontalScrollBar()->value(), 0);
}

TEST(SortList, TheListShowsAUrlWithoutItsPassword)
{
    PatchListModel model;
    model.SetColumns(QStringList(11, u"c"_s));
    QStringList row(11, u"x"_s);
    row[NumberedRows::kUrl] = u"http://alice:PASSWORD@host/kb1.msu"_s;
    ASSERT_EQ(model.AppendRows(std::vector<QStringList>{row}), 0);
    EXPECT_EQ(model.data(model.index(0, NumberedRows::kUrl), Qt::DisplayRole).toString(),
              u"http://host/kb1.msu"_s);
    // The request's own text is kept: the row's identity and its download need it.
    EXPECT_EQ(model.Text(0, NumberedRows::kUrl), row[NumberedRows::kUrl]);
}

TEST(SortList, ARowKeepsItsRecordWhenTheColumnsCutItsTexts)
{
    PatchListModel model;
    model.SetColumns(QStringList(NumberedRows::kColumnCount, u"c"_s));
    const NumberedRows rows = NumberedRows::FromLists({{u"1"_s,
                                                        u"X64"_s,
                                                        u"WIN10_22H2"_s,
                                                        u"KB1"_s,
                                                        {},
                                                        {},
                                                        {},
                                                        {},
                                                        {},
                                                        u"http://h/1.msu"_s,
                                                        u"4096"_s},
                                                       {u"2"_s,
                                                        u"X86"_s,
                                                        u"WIN10_22H2"_s,
                                                        u"KB2"_s,
                                                        {},
                                                        {},
                                                        {},
                                                        {},
                                                        {},
                                                        u"http://h/2.msu"_s,
                                                        u"8192"_s}});
    ASSERT_EQ(model.AppendRows(rows), 0);
    // A sort and fewer columns: the URL and size cells are gone, the rows have moved.
    model.SortRowIndexes([](int left, int right) { return right - left; });
    model.SetColumns(QStringList(4, u"c"_s));
    ASSERT_EQ(model.Text(0, NumberedRows::kUrl), QString());
    for (const auto& [row, listed] : {std::pair{0, 1}, std::pair{1, 0}}) {
        EXPECT_EQ(model.Id(row), rows.Id(listed)) << row;
        EXPECT_EQ(model.SizeBytes(row), rows.SizeBytes(listed)) << row;
        EXPECT_EQ(model.RowsOf(rows.Id(listed)), std::vector<int>{row});
    }
    EXPECT_NE(rows.Id(0), rows.Id(1));
}
