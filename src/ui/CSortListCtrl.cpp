/*
 * Shows the patch rows in a table and sorts them by the column whose heading is clicked.
 * SetColumnHeadings parses the heading string into names for the model and widths that SetZoom
 * scales later; the row methods pass through to m_model, which holds texts and check marks. A
 * click reaches OnColumnClick, which updates the sort column and direction, builds one key per row
 * and has the model reorder its rows by those keys. CompareRows applies the same rule to two
 * records, so a change to the order has to be made in both.
 */
#include "ui/CSortListCtrl.h"

#include "ui/CSortHeaderCtrl.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>

#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace patchwell {

namespace {

constexpr int kRowHeight = 26;
constexpr QSize kMarkSize(24, 24);

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Also true for an empty text, so a blank cell sorts as the number 0. A sign or a blank makes it
// false: "-5" is compared as text.
bool AllDigits(QStringView text)
{
    return std::all_of(text.begin(), text.end(), IsDigit);
}

// Checks the shape, not the calendar: "07/11/2023" passes and so does "99/99/2023", while
// "7/11/2023" has 9 characters and fails.
bool IsDateText(QStringView text)
{
    if (text.size() != 10)
        return false;
    for (qsizetype i = 0; i < 10; ++i) {
        const bool slash = i == 2 || i == 5;
        if (slash ? text[i] != u'/' : !IsDigit(text[i]))
            return false;
    }
    return true;
}

int Sign(long long difference)
{
    return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

// Compares instead of subtracting, because the difference of two 64-bit values can overflow.
int Compare(std::int64_t x, std::int64_t y)
{
    return x < y ? -1 : (x > y ? 1 : 0);
}

struct DateFields
{
    int year = 0;
    int month = 0;
    int day = 0;
};

// Cuts by position: "07/11/2023" gives year 2023, month 11, day 7. The second text of a comparison
// comes here too and need not be a date. A part that is past the end or has no leading number
// gives 0, so "n/a" reads as 0, 0, 0 and compares below a real date.
DateFields ReadDateFields(QStringView text)
{
    const auto field = [&](qsizetype start, qsizetype length) {
        return start < text.size() ? static_cast<int>(ReadLeadingInteger(text.mid(start, length)))
                                   : 0;
    };
    return {field(6, 4), field(3, 2), field(0, 2)};
}

int CompareDateFields(const DateFields& x, const DateFields& y)
{
    if (x.year != y.year)
        return x.year < y.year ? -1 : 1;
    if (x.month != y.month)
        return x.month < y.month ? -1 : 1;
    if (x.day != y.day)
        return x.day < y.day ? -1 : 1;
    return 0;
}

// What CompareRows reads from one text, worked out once per row for a whole sort.
struct SortKey
{
    bool allDigits = false;
    bool isDate = false;
    std::int64_t number = 0;
    DateFields date;
    // Optional because QCollatorSortKey has no default constructor and the keys are made as a
    // vector of full size. It is filled only when some row has to be compared as text.
    std::optional<QCollatorSortKey> text;
};

int CompareDates(QStringView x, QStringView y)
{
    return CompareDateFields(ReadDateFields(x), ReadDateFields(y));
}

} // namespace

std::int64_t ReadLeadingInteger(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Sizes of 2 GiB and more are ordinary here: the whole 64-bit range, clamped beyond.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        const int digit = text[i].unicode() - u'0';
        // The test comes before the multiplication, so nothing overflows. For 9223372036854775808
        // the last digit would pass kMax and the value becomes kMax; further digits leave it
        // there.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    // The value lies between 0 and kMax, so negating it cannot overflow; the lowest result is
    // -kMax.
    return negative ? -value : value;
}

CSortListCtrl::CSortListCtrl(QWidget* parent)
    : QTableView(parent), m_ctlHeader(new CSortHeaderCtrl(this))
{
    m_collator.setCaseSensitivity(Qt::CaseSensitive);
    setModel(&m_model);
    setHorizontalHeader(m_ctlHeader);
    // The vertical header sets the row height even while hidden: in Fixed mode rows take its
    // default section size, which SetZoom changes.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
    setWordWrap(false);
    setIconSize(kMarkSize);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTextElideMode(Qt::ElideRight);
    setCornerButtonEnabled(false);
    // Tab leaves the list for the next control instead of walking its cells.
    setTabKeyNavigation(false);
    connect(m_ctlHeader, &QHeaderView::sectionClicked, this, &CSortListCtrl::OnColumnClick);
}

// With "Name,120;KB,0" the first pass takes "Name" and 120, the second "KB" and 0, which hides
// that column. A last part without a comma is dropped, and a missing width reads as 0. A name
// cannot hold a comma, since the first one ends it.
bool CSortListCtrl::SetColumnHeadings(const QString& headings)
{
    QStringList names;
    QList<int> widths;
    const qsizetype length = headings.size();
    qsizetype p = 0;
    while (p >= 0 && p < length) {
        const qsizetype comma = headings.indexOf(u',', p);
        if (comma < 0)
            break;
        names.append(headings.mid(p, comma - p));
        p = comma + 1;
        qsizetype end = length;
        if (p < length) {
            const qsizetype semicolon = headings.indexOf(u';', p);
            if (semicolon >= 0)
                end = semicolon;
        }
        // Clamped as a 64-bit number before the cast: a negative width becomes 0 and so hides the
        // column, a huge one becomes the largest int.
        widths.append(static_cast<int>(
            std::clamp<std::int64_t>(ReadLeadingInteger(QStringView(headings).mid(p, end - p)), 0,
                                     std::numeric_limits<int>::max())));
        p = end + 1;
    }

    // The model gets its columns first, because the header needs those sections before they can be
    // sized or hidden.
    m_model.SetColumns(names);
    m_columnCount = static_cast<int>(names.size());
    m_columnWidths = widths;
    for (int column = 0; column < m_columnCount; ++column) {
        m_ctlHeader->resizeSection(column, qRound(widths[column] * m_zoom));
        // A column of width 0 holds data only: the arrow keys and assistive tools skip it.
        setColumnHidden(column, widths[column] == 0);
    }
    return true;
}

void CSortListCtrl::SetZoom(qreal zoom)
{
    if (qFuzzyCompare(zoom, m_zoom))
        return;
    m_zoom = zoom;
    verticalHeader()->setDefaultSectionSize(qRound(kRowHeight * zoom));
    setIconSize(kMarkSize * zoom);
    // Scales the widths from the headings, not the current ones, so rounding does not build up:
    // 101 at zoom 0.5 becomes 51, and at zoom 1 it is 101 again. A width the user dragged is
    // replaced here.
    for (int column = 0; column < m_columnCount && column < m_columnWidths.size(); ++column) {
        if (!isColumnHidden(column))
            m_ctlHeader->resizeSection(column, qRound(m_columnWidths[column] * zoom));
    }
}

void CSortListCtrl::keyPressEvent(QKeyEvent* event)
{
    // Space ticks the current row whichever of its cells is current; the check box lives
    // in the first.
    const QModelIndex current = currentIndex();
    // Space with a modifier goes on to the base class. The plain key returns early, since the base
    // class would handle it as a selection key as well.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier &&
        current.isValid()) {
        m_model.SetChecked(current.row(), !m_model.IsChecked(current.row()));
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

int CSortListCtrl::AddRow(const QStringList& texts)
{
    return m_model.AppendRows({texts});
}

int CSortListCtrl::AddRows(const std::vector<QStringList>& rows)
{
    return m_model.AppendRows(rows);
}

int CSortListCtrl::AddRows(const NumberedRows& rows)
{
    return m_model.AppendRows(rows);
}

void CSortListCtrl::RemoveAllRows()
{
    m_model.RemoveAllRows();
}

QString CSortListCtrl::GetItemText(int row, int column) const
{
    return m_model.Text(row, column);
}

QStringList CSortListCtrl::GetRowTexts(int row) const
{
    return m_model.RowTexts(row);
}

void CSortListCtrl::OnColumnClick(int column)
{
    // The first click on a column sorts upwards, the next one on it downwards, then upwards again.
    // The test needs the previous column, so m_sortColumn is set after it.
    if (column == m_sortColumn)
        m_sortAscending = m_sortAscending ? 0 : 1;
    else
        m_sortAscending = 1;
    m_sortColumn = column;

    // The comparison of CompareRows, with what it reads from each row's text worked out
    // once per row rather than once per comparison: a hundred thousand rows sort at once.
    const int rows = m_model.RowCount();
    const auto textAt = [&](int row) { return m_model.Text(row, column); };
    std::vector<SortKey> keys(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        const QString text = textAt(row);
        SortKey& key = keys[static_cast<size_t>(row)];
        key.allDigits = AllDigits(text);
        key.isDate = !key.allDigits && IsDateText(text);
        key.number = ReadLeadingInteger(text);
        key.date = ReadDateFields(text);
    }
    // One such row is enough to give every row a collation key: the first row of a comparison
    // picks the kind, and the second may be a number or a date whose text key is then read.
    const bool needsText = std::any_of(
        keys.begin(), keys.end(), [](const SortKey& key) { return !key.allDigits && !key.isDate; });
    if (needsText) {
        for (int row = 0; row < rows; ++row)
            keys[static_cast<size_t>(row)].text = m_collator.sortKey(textAt(row));
    }
    const bool ascending = m_sortAscending != 0;
    // Both arguments index the keys, so they must be the row numbers used when the keys were
    // built. Descending order swaps the operands, and equal rows give 0 in both directions.
    m_model.SortRowIndexes([&](int first, int second) {
        const SortKey& a = keys[static_cast<size_t>(first)];
        const SortKey& b = keys[static_cast<size_t>(second)];
        if (a.allDigits)
            return ascending ? Compare(a.number, b.number) : Compare(b.number, a.number);
        if (a.isDate)
            return ascending ? CompareDateFields(a.date, b.date)
                             : CompareDateFields(b.date, a.date);
        return Sign(ascending ? a.text->compare(*b.text) : b.text->compare(*a.text));
    });
}

int CSortListCtrl::CompareRows(const RowRecord& record1, const RowRecord& record2,
                               const CSortListCtrl& control)
{
    static const QString kNone;
    const int column = control.m_sortColumn;
    // A column outside the record, such as -1 before the first click, reads as an empty text. That
    // counts as the number 0, so two such rows compare equal.
    const QString& a = column >= 0 && column < record1.texts.size() ? record1.texts[column] : kNone;
    const QString& b = column >= 0 && column < record2.texts.size() ? record2.texts[column] : kNone;
    const bool ascending = control.m_sortAscending != 0;

    if (AllDigits(a)) {
        const std::int64_t x = ReadLeadingInteger(a);
        const std::int64_t y = ReadLeadingInteger(b);
        return ascending ? Compare(x, y) : Compare(y, x);
    }
    if (IsDateText(a))
        return ascending ? CompareDates(a, b) : CompareDates(b, a);
    const int order =
        ascending ? control.m_collator.compare(a, b) : control.m_collator.compare(b, a);
    return Sign(order);
}

void CSortListCtrl::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    // The base class may scroll both ways, so the sideways position is noted first and put back
    // afterwards.
    const int across = horizontalScrollBar()->value();
    QTableView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(across);
}

} // namespace patchwell
