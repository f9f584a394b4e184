/*
 * Shows the recorded runs as a list and, below it, the failures of the run chosen there. The
 * constructor reads the history once into m_lines, newest first, and turns each JSON line into a
 * row through WhenText, CommandText and ResultText. A change of the current row calls
 * ShowFailures, which finds the run by its row number, so rows and m_lines must keep the same
 * order. A line whose command is "summary" stands for a whole month of runs and is worded
 * differently throughout.
 */
#include "ui/CLastRunDlg.h"

#include "engine/EngineTexts.h"
#include "model/RunHistory.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLocale>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <tuple>

using namespace Qt::StringLiterals;

namespace patchwell {

namespace {
constexpr int kVisibleRuns = 6;
constexpr int kVisibleFailures = 6;
constexpr int kNameChars = 40;
constexpr int kReasonChars = 48;

// A summary has a month instead of a start. A start that does not parse is shown as it was written
// rather than left blank.
QString WhenText(const QJsonObject& line)
{
    if (line[u"command"_s].toString() == u"summary"_s)
        return line[u"month"_s].toString();
    const QDateTime start = QDateTime::fromString(line[u"start"_s].toString(), Qt::ISODateWithMs);
    return start.isValid() ? QLocale().toString(start.toLocalTime(), QLocale::ShortFormat)
                           : line[u"start"_s].toString();
}

QString CommandText(const QJsonObject& line)
{
    const QString command = line[u"command"_s].toString();
    if (command == u"summary"_s)
        return u"%1 runs"_s.arg(line[u"runs"_s].toInteger());
    // A missing list of catalogues comes out empty, and the command then stands alone; with two,
    // the text is the command followed by "a, b".
    const QStringList catalogues = line[u"catalogues"_s].toVariant().toStringList();
    return catalogues.isEmpty() ? command : command + u' ' + catalogues.join(u", "_s);
}

// The same key may hold a list of items or just their number; a missing key counts as 0.
qint64 CountOf(const QJsonObject& line, const QString& key)
{
    const QJsonValue value = line[key];
    return value.isArray() ? value.toArray().size() : value.toInteger();
}

// Joins whatever is not zero: a run with 3 downloaded and 1 failed gives "3 downloaded, 1 package
// failed", then the size if there is one. A summary with 2 failed runs and 5 failed packages
// starts "2 runs failed, 5 packages failed".
QString ResultText(const QJsonObject& line)
{
    QStringList parts;
    const bool summary = line[u"command"_s].toString() == u"summary"_s;
    if (const qint64 failedRuns = line[u"failedRuns"_s].toInteger(); summary && failedRuns > 0)
        parts << u"%1 %2 failed"_s.arg(failedRuns).arg(failedRuns == 1 ? u"run"_s : u"runs"_s);
    for (const auto& [key, one, many] :
         {std::tuple{u"downloaded"_s, u"downloaded"_s, u"downloaded"_s},
          std::tuple{u"repaired"_s, u"repaired"_s, u"repaired"_s},
          std::tuple{u"failed"_s, u"package failed"_s, u"packages failed"_s},
          std::tuple{u"pruned"_s, u"moved to the trash"_s, u"moved to the trash"_s}}) {
        if (const qint64 count = CountOf(line, key); count > 0)
            parts << u"%1 %2"_s.arg(count).arg(count == 1 ? one : many);
    }
    if (const qint64 bytes = line[u"bytes"_s].toInteger() + line[u"prunedBytes"_s].toInteger();
        bytes > 0)
        parts << ByteText(bytes);
    // A run that failed without a package to blame (a catalogue, the trash) says so first.
    if (!summary && !line[u"ok"_s].toBool() && CountOf(line, u"failed"_s) == 0)
        parts.prepend(u"Failed"_s);
    if (parts.isEmpty())
        parts << u"Nothing to do"_s;
    return parts.join(u", "_s);
}

} // namespace

CLastRunDlg::CLastRunDlg(const QString& programFolder, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf16(kTitle));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* whole = new QVBoxLayout(this);
    const int charWidth = fontMetrics().averageCharWidth();
    const int lineHeight = fontMetrics().lineSpacing();

    const auto lines = ReadHistory(programFolder);
    const QString file =
        QDir::toNativeSeparators(programFolder + u'/' + QString::fromLatin1(kHistoryFileName));
    // Row i of m_runs is m_lines[i]. When reading fails m_lines stays empty, as it does with no
    // runs yet; only the heading tells the two apart.
    if (lines)
        m_lines.assign(lines->rbegin(), lines->rend());
    QString heading;
    if (!lines)
        heading = u"The history cannot be read: %1"_s.arg(lines.Failure().Reason());
    else if (m_lines.empty())
        heading = u"No run is recorded yet. Each download and each move to the trash adds "
                  u"one to %1."_s.arg(file);
    else
        heading = u"The runs recorded in %1, newest first. Choose one to see what failed "
                  u"in it."_s.arg(file);
    m_heading = new QLabel(heading, this);
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setWordWrap(true);
    whole->addWidget(m_heading);

    m_runs = new QTreeWidget(this);
    m_runs->setAccessibleName(u"Runs"_s);
    m_runs->setHeaderLabels({u"Started"_s, u"Run"_s, u"Result"_s});
    m_runs->setRootIsDecorated(false);
    m_runs->setUniformRowHeights(true);
    m_runs->setWordWrap(false);
    for (const QJsonObject& line : m_lines) {
        auto* item =
            new QTreeWidgetItem(m_runs, {WhenText(line), CommandText(line), ResultText(line)});
        // The last column gets only the width that is left and may be cut, so the tip repeats it
        // whole.
        item->setToolTip(2, item->text(2));
    }
    // When and what a run was are short: shown whole, the result has the rest.
    m_runs->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_runs->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_runs->header()->setStretchLastSection(true);
    // Room for 88 average characters: at 7 pixels each, 616 pixels wide.
    m_runs->setMinimumSize((kNameChars + kReasonChars) * charWidth,
                           kVisibleRuns * lineHeight + m_runs->header()->sizeHint().height());
    m_runs->setVisible(!m_lines.empty());
    whole->addWidget(m_runs, 1);

    m_failuresHeading = new QLabel(this);
    m_failuresHeading->setTextFormat(Qt::PlainText);
    whole->addWidget(m_failuresHeading);
    m_list = new QTreeWidget(this);
    m_list->setAccessibleName(u"Failures"_s);
    m_list->setHeaderLabels({u"Package"_s, u"Reason"_s});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setWordWrap(false);
    m_list->setColumnWidth(0, kNameChars * charWidth);
    m_list->header()->setStretchLastSection(true);
    m_list->setMinimumHeight(kVisibleFailures * lineHeight + m_list->header()->sizeHint().height());
    whole->addWidget(m_list, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    whole->addWidget(buttons);

    // Connected only now, since ShowFailures uses m_failuresHeading and m_list, and before the
    // first row is chosen, so that choosing it fills the lower list. With no runs no row changes
    // and no signal comes, hence the direct call with -1 below. No current item also gives -1.
    connect(m_runs, &QTreeWidget::currentItemChanged, this,
            [this] { ShowFailures(m_runs->indexOfTopLevelItem(m_runs->currentItem())); });
    if (!m_lines.empty())
        m_runs->setCurrentItem(m_runs->topLevelItem(0));
    else
        ShowFailures(-1);
}

// Any number outside m_lines hides the heading and the list together. Old rows are cleared first,
// so the failures of two runs never mix.
void CLastRunDlg::ShowFailures(int run)
{
    m_list->clear();
    if (run < 0 || static_cast<std::size_t>(run) >= m_lines.size()) {
        m_failuresHeading->hide();
        m_list->hide();
        return;
    }
    const QJsonObject& line = m_lines[static_cast<std::size_t>(run)];
    // A line without "failures" gives an empty array, and the list is then hidden under its
    // heading.
    const QJsonArray failures = line[u"failures"_s].toArray();
    for (const QJsonValue& value : failures) {
        const QJsonObject failure = value.toObject();
        auto* item =
            new QTreeWidgetItem(m_list, {QDir::toNativeSeparators(failure[u"what"_s].toString()),
                                         failure[u"reason"_s].toString()});
        item->setToolTip(0, item->text(0));
        item->setToolTip(1, item->text(1));
    }
    // The summary is tested first: its line would otherwise claim that nothing failed in "this
    // run", though it covers many.
    const bool summary = line[u"command"_s].toString() == u"summary"_s;
    m_failuresHeading->setText(
        summary ? u"The runs of %1, folded into one line."_s.arg(line[u"month"_s].toString())
        : failures.empty()     ? u"Nothing failed in this run."_s
        : failures.size() == 1 ? u"1 failure in this run:"_s
                               : u"%1 failures in this run:"_s.arg(failures.size()));
    m_failuresHeading->show();
    m_list->setVisible(!failures.empty());
}

} // namespace patchwell
