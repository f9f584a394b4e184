#include "ui/DialogObserver.h"

#include "engine/PatchEngine.h"
#include "model/PackageTree.h"
#include "platform/Saturating.h"

#include "engine/EngineTexts.h"
#include "engine/FilterChoices.h"
#include "platform/FreeSpace.h"
#include "transfer/DownloadFile.h"
#include "ui/CHoverBtn.h"
#include "ui/CPatchwellDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/CStartupWnd.h"
#include "ui/PatchListModel.h"
#include "ui/ResourceIds.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include <algorithm>
#include <limits>
#include <unordered_set>

using namespace Qt::StringLiterals;

namespace patchwell {

namespace {
const QColor kErrorBar(0xD6, 0x45, 0x41);
}

DialogObserver::DialogObserver(CPatchwellDlg& dialog) : m_dialog(dialog)
{
    m_progressTimer.setSingleShot(true);
    connect(&m_progressTimer, &QTimer::timeout, this, &DialogObserver::FlushProgress);
    m_sinceFlush.start();

    m_checkedChanged.setSingleShot(true);
    m_checkedChanged.setInterval(0);
    connect(&m_checkedChanged, &QTimer::timeout, this, &DialogObserver::ShowChecked);
    const PatchListModel* model = &m_dialog.m_listPatches->Model();
    const auto changed = [this] { m_checkedChanged.start(); };
    connect(model, &QAbstractItemModel::dataChanged, this,
            [changed](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles.isEmpty() || roles.contains(Qt::CheckStateRole))
                    changed();
            });
    connect(model, &QAbstractItemModel::rowsInserted, this, changed);
    connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(model, &QAbstractItemModel::modelReset, this, changed);
}

DialogObserver::~DialogObserver() = default;

QWidget* DialogObserver::Widget(Control control) const
{
    switch (control) {
    case Control::Download:
        return m_dialog.GetDlgItem(kIdDownload);
    case Control::Pause:
        return m_dialog.GetDlgItem(kIdPause);
    case Control::Cancel:
        return m_dialog.GetDlgItem(kIdCancel);
    case Control::Status:
        return m_dialog.GetDlgItem(kIdStatus);
    case Control::Progress:
        return m_dialog.GetDlgItem(kIdProgress);
    case Control::ProgressText:
        return m_dialog.GetDlgItem(kIdProgressText);
    case Control::ComboOsBit:
        return m_dialog.GetDlgItem(kIdComboOsBit);
    case Control::ComboOsVersion:
        return m_dialog.GetDlgItem(kIdComboOsVersion);
    case Control::Search:
        return m_dialog.GetDlgItem(kIdSearch);
    case Control::SelectAll:
        return m_dialog.GetDlgItem(kIdSelectAll);
    case Control::LoadingLabel:
        return m_dialog.GetDlgItem(kIdLoadingLabel);
    case Control::ImportPath:
        return m_dialog.GetDlgItem(kIdImportPath);
    case Control::Browse:
        return m_dialog.GetDlgItem(kIdBrowse);
    case Control::Load:
        return m_dialog.GetDlgItem(kIdLoad);
    case Control::SelectFileLabel:
        return m_dialog.GetDlgItem(kIdSelectFileLabel);
    case Control::OsVersionLabel:
        return m_dialog.GetDlgItem(kIdOsVersionLabel);
    case Control::OsBitLabel:
        return m_dialog.GetDlgItem(kIdOsBitLabel);
    case Control::RadioLoadFromDb:
        return m_dialog.GetDlgItem(kIdLoadFromDb);
    case Control::RadioImportDb:
        return m_dialog.GetDlgItem(kIdImportDb);
    case Control::RadioThirdParty:
        return m_dialog.GetDlgItem(kIdThirdParty);
    case Control::RadioDownloadPatches:
        return m_dialog.GetDlgItem(kIdDownloadPatches);
    case Control::List:
        return m_dialog.GetDlgItem(kIdList);
    case Control::RunStatus:
        return m_dialog.GetDlgItem(kIdRunStatus);
    }
    return nullptr;
}

// Null both for a missing control and for one that is not a combo box, so a single test in the
// caller covers both.
QComboBox* DialogObserver::Combo(Control control) const
{
    return qobject_cast<QComboBox*>(Widget(control));
}

void DialogObserver::SetVisible(Control control, bool visible)
{
    FlushProgress();
    if (QWidget* widget = Widget(control))
        widget->setVisible(visible);
}

void DialogObserver::SetEnabled(Control control, bool enabled)
{
    FlushProgress();
    if (QWidget* widget = Widget(control))
        widget->setEnabled(enabled);
}

void DialogObserver::SetText(Control control, const QString& text)
{
    if (control == Control::ProgressText) {
        m_pendingProgressText = text;
        ScheduleProgressFlush();
        return;
    }
    if (control == Control::RunStatus) {
        // Pending progress would land after this text and overwrite it.
        m_pendingRunText.reset();
    }
    FlushProgress();
    QWidget* widget = Widget(control);
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(text);
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setText(text);
    else if (auto* combo = qobject_cast<QComboBox*>(widget))
        combo->setEditText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(text);
}

QString DialogObserver::Text(Control control) const
{
    QWidget* widget = Widget(control);
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    return {};
}

void DialogObserver::SetChecked(Control control, bool checked)
{
    FlushProgress();
    auto* button = qobject_cast<QAbstractButton*>(Widget(control));
    if (!button)
        return;
    // An exclusive radio button cannot be unchecked directly.
    const bool exclusive = button->autoExclusive();
    if (!checked && exclusive)
        button->setAutoExclusive(false);
    button->setChecked(checked);
    if (!checked && exclusive)
        button->setAutoExclusive(true);
}

void DialogObserver::SetProgressRange(std::int64_t maximum)
{
    FlushProgress();
    constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
    // A range of 0..0 would make the bar a busy animation; an unknown size shows an
    // empty bar, and the text beside it counts what arrives.
    const std::int64_t top = std::max<std::int64_t>(0, maximum);
    m_progressSizeUnknown = top == 0;
    m_progressDivisor = top > kIntMax ? top / kIntMax + 1 : 1;
    m_dialog.m_progress->setRange(0, std::max(1, static_cast<int>(top / m_progressDivisor)));
    if (m_progressSizeUnknown)
        m_dialog.m_progress->setValue(0);
}

void DialogObserver::SetProgressPosition(std::int64_t position)
{
    m_pendingPosition = position;
    ScheduleProgressFlush();
}

void DialogObserver::ScheduleProgressFlush()
{
    if (m_sinceFlush.elapsed() >= kProgressIntervalMs)
        FlushProgress();
    else if (!m_progressTimer.isActive())
        m_progressTimer.start(kProgressIntervalMs - static_cast<int>(m_sinceFlush.elapsed()));
}

void DialogObserver::FlushProgress()
{
    std::optional<std::int64_t> position;
    std::optional<QString> text;
    std::optional<QString> runText;
    position.swap(m_pendingPosition);
    text.swap(m_pendingProgressText);
    runText.swap(m_pendingRunText);
    m_progressTimer.stop();
    m_sinceFlush.restart();
    if (position)
        m_dialog.m_progress->setValue(
            m_progressSizeUnknown ? 0 : static_cast<int>(*position / m_progressDivisor));
    if (text)
        m_dialog.m_staticProgress->setText(*text);
    if (runText)
        m_dialog.m_staticRunStatus->setText(*runText);
}

void DialogObserver::SetProgressState(ProgressState state)
{
    FlushProgress();
    QPalette palette = m_dialog.m_progress->palette();
    palette.setColor(QPalette::Highlight, state == ProgressState::Error
                                              ? kErrorBar
                                              : m_dialog.palette().color(QPalette::Highlight));
    m_dialog.m_progress->setPalette(palette);
}

void DialogObserver::AppendRows(const NumberedRows& rows)
{
    FlushProgress();
    m_dialog.m_listPatches->AddRows(rows);
}

void DialogObserver::RemoveAllRows()
{
    FlushProgress();
    m_dialog.m_listPatches->RemoveAllRows();
    // A list filled afresh is the next thing the user does: the last run's summary goes.
    if (m_summaryShown && !m_runUnderWay)
        SetText(Control::RunStatus, QString());
    m_summaryShown = false;
}

int DialogObserver::RowCount() const
{
    return m_dialog.m_listPatches->GetItemCount();
}

QStringList DialogObserver::RowTexts(int row) const
{
    return m_dialog.m_listPatches->GetRowTexts(row);
}

bool DialogObserver::IsRowChecked(int row) const
{
    return m_dialog.m_listPatches->GetCheck(row);
}

void DialogObserver::SetRowChecked(int row, bool checked)
{
    m_dialog.m_listPatches->SetCheck(row, checked);
}

void DialogObserver::SetRowMark(int row, RowMark mark)
{
    m_dialog.m_listPatches->SetRowMark(row, mark);
}

void DialogObserver::ClearCombo(Control combo)
{
    FlushProgress();
    if (QComboBox* box = Combo(combo)) {
        box->clear();
        box->clearEditText();
    }
}

void DialogObserver::AddComboItems(Control combo, const QStringList& items)
{
    [&] {
        QComboBox* box = Combo(combo);
        if (!box)
            return;
        // The combos keep their items in alphabetical order, letter case aside; an item
        // goes after those that compare equal to it.
        for (const QString& item : items) {
            int low = 0;
            int high = box->count();
            while (low < high) {
                const int middle = (low + high) / 2;
                if (QString::compare(box->itemText(middle), item, Qt::CaseInsensitive) <= 0)
                    low = middle + 1;
                else
                    high = middle;
            }
            box->insertItem(low, item);
        }
    }();
}

void DialogObserver::SelectComboItem(Control combo, const QString& prefix)
{
    [&] {
        QComboBox* box = Combo(combo);
        if (!box)
            return;
        for (int i = 0; i < box->count(); ++i) {
            if (box->itemText(i).startsWith(prefix, Qt::CaseInsensitive)) {
                box->setCurrentIndex(i);
                return;
            }
        }
    }();
}

QMessageBox::StandardButton DialogObserver::Message(const QString& text, QMessageBox::Icon icon,
                                                    QMessageBox::StandardButtons buttons,
                                                    const QString& detail)
{
    FlushProgress();
    // Before the dialog shows, the start-up window is what the box belongs to.
    CStartupWnd* startup = m_dialog.StartupWindow();
    QWidget* owner = startup && startup->isVisible() ? static_cast<QWidget*>(startup) : &m_dialog;
    QMessageBox box(icon, QString::fromUtf16(CPatchwellDlg::kMessageCaption), text, buttons, owner);
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

namespace {

// What a load leaves on screen at its start: the browsing strip and the loading text, in
// the order each catalogue shows them.
constexpr Control kShownByWindowsLoad[] = {
    Control::Download,   Control::ComboOsBit,     Control::ComboOsVersion, Control::Search,
    Control::SelectAll,  Control::Pause,          Control::Load,           Control::Browse,
    Control::ImportPath, Control::OsVersionLabel, Control::OsBitLabel,     Control::LoadingLabel};
// The same twelve controls as in the Windows list, with the loading label first instead of last.
constexpr Control kShownByThirdPartyLoad[] = {
    Control::LoadingLabel, Control::Download,   Control::ComboOsBit,     Control::ComboOsVersion,
    Control::Search,       Control::SelectAll,  Control::Pause,          Control::Load,
    Control::Browse,       Control::ImportPath, Control::OsVersionLabel, Control::OsBitLabel};

} // namespace

void DialogObserver::LoadStarted(CatalogueKind kind)
{
    if (kind == CatalogueKind::Windows) {
        for (Control control : kShownByWindowsLoad)
            SetVisible(control, true);
    } else if (kind == CatalogueKind::ThirdParty) {
        for (Control control : kShownByThirdPartyLoad)
            SetVisible(control, true);
    }
}

void DialogObserver::LoadEnded(CatalogueKind kind, LoadOutcome outcome)
{
    [&] {
        const auto enable = [this](std::initializer_list<Control> controls, bool enabled) {
            for (Control control : controls)
                SetEnabled(control, enabled);
        };
        if (outcome == LoadOutcome::Stopped)
            return;
        if (kind == CatalogueKind::Imported) {
            if (outcome == LoadOutcome::DatabaseNotFound)
                return;
            enable({Control::SelectAll, Control::ComboOsBit, Control::ComboOsVersion,
                    Control::Search, Control::Download},
                   true);
            SetVisible(Control::LoadingLabel, false);
            return;
        }
        if (outcome == LoadOutcome::DatabaseNotFound) {
            Message(QString::fromUtf16(kDatabaseNotFound), QMessageBox::Critical);
            enable({Control::Cancel, Control::Download}, false);
            // During the downloaded listing the loading text and the mode buttons wait for
            // the listing's end: a second load would fill the list beside it.
            if (kind == CatalogueKind::Downloaded)
                return;
            SetVisible(Control::LoadingLabel, false);
            enable({Control::RadioImportDb, Control::RadioThirdParty, Control::RadioDownloadPatches,
                    Control::RadioLoadFromDb},
                   true);
            return;
        }
        if (outcome == LoadOutcome::NotStarted) {
            SetVisible(Control::LoadingLabel, false);
            enable({Control::RadioLoadFromDb, Control::RadioImportDb, Control::RadioThirdParty,
                    Control::RadioDownloadPatches},
                   true);
            return;
        }
        if (kind != CatalogueKind::Downloaded)
            enable({Control::SelectAll, Control::ComboOsBit, Control::ComboOsVersion,
                    Control::Search, Control::Download},
                   true);
        SetVisible(Control::LoadingLabel, false);
        enable({Control::RadioImportDb, Control::RadioThirdParty, Control::RadioLoadFromDb,
                Control::RadioDownloadPatches},
               true);
    }();
}

void DialogObserver::RowsReset()
{
    RemoveAllRows();
}

void DialogObserver::RowsAdded(const NumberedRows& rows)
{
    AppendRows(rows);
}

void DialogObserver::FacetsCleared()
{
    ClearCombo(Control::ComboOsBit);
    ClearCombo(Control::ComboOsVersion);
}

void DialogObserver::FacetsKnown(const Facets& facets)
{
    if (facets.bitChoices) {
        AddComboItems(Control::ComboOsBit, BitChoices());
        SelectComboItem(Control::ComboOsBit, u"All"_s);
    }
    AddComboItems(Control::ComboOsVersion, facets.versionNames + QStringList{u"All"_s});
    SelectComboItem(Control::ComboOsVersion, u"All"_s);
}

void DialogObserver::ProblemFound(const LoadProblem& problem)
{
    Message(ProblemMessage(problem), QMessageBox::Critical);
}

void DialogObserver::EnableControls(bool enable)
{
    // Download comes last: once it can be pressed again, this run changes nothing more
    // that a second run would see.
    for (Control control :
         {Control::ComboOsBit, Control::ComboOsVersion, Control::Search, Control::SelectAll,
          Control::Load, Control::Browse, Control::ImportPath, Control::RadioLoadFromDb,
          Control::RadioImportDb, Control::RadioThirdParty, Control::RadioDownloadPatches})
        SetEnabled(control, enable);
    SetEnabled(Control::Pause, !enable);
    SetEnabled(Control::Download, enable);
}

void DialogObserver::UncheckAllRows()
{
    const int rows = RowCount();
    for (int row = 0; row < rows; ++row) {
        if (IsRowChecked(row))
            SetRowChecked(row, false);
    }
    SetChecked(Control::SelectAll, false);
}

std::vector<PatchId> DialogObserver::CheckedIds() const
{
    std::vector<PatchId> ids;
    const PatchListModel& model = m_dialog.m_listPatches->Model();
    for (int row = 0; row < model.RowCount(); ++row) {
        if (model.IsChecked(row))
            ids.push_back(model.Id(row));
    }
    return ids;
}

namespace {

// The checked rows as the list shows them, each once in list order, with the size its
// row gives: what the line beside Cancel sums up, and the plan of a run that was not
// started by the Download button.
RunPlan CheckedRowsPlan(const PatchListModel& model, const QString& treeFolder)
{
    RunPlan plan;
    std::unordered_set<PatchId> seen;
    for (int row = 0; row < model.RowCount(); ++row) {
        if (!model.IsChecked(row) || !seen.insert(model.Id(row)).second)
            continue;
        PackageRecord record = model.Record(row);
        record.size = std::max<std::int64_t>(0, record.size);
        if (record.size > 0)
            plan.runKnownBytes = plan.knownBytes = SaturatingAdd(plan.knownBytes, record.size);
        else
            plan.runUnknownSizes = ++plan.unknownSizes;
        ++plan.toFetch;
        plan.packages.push_back({std::move(record), false});
    }
    plan.IndexSizes();
    plan.freeBytes = FreeBytes(treeFolder);
    return plan;
}

} // namespace

void DialogObserver::PlanRun(RunPlan plan)
{
    m_plannedRun = std::move(plan);
}

void DialogObserver::HoldRun(bool held)
{
    if (!m_runUnderWay)
        return;
    m_tally.Hold(held);
    ShowRunTally();
}

void DialogObserver::ShowRunTally()
{
    m_pendingRunText = m_tally.Text();
    ScheduleProgressFlush();
}

void DialogObserver::ShowChecked()
{
    if (m_runUnderWay)
        return;
    const RunPlan checked =
        CheckedRowsPlan(m_dialog.m_listPatches->Model(), m_dialog.PackageTreeFolder());
    if (checked.packages.empty()) {
        if (!m_summaryShown)
            SetText(Control::RunStatus, QString());
        return;
    }
    m_summaryShown = false;
    QString text = CheckedText(static_cast<int>(checked.packages.size()), checked.runKnownBytes,
                               checked.runUnknownSizes);
    if (checked.freeBytes)
        text += u'\n' + FreeSpaceText(*checked.freeBytes);
    SetText(Control::RunStatus, text);
}

void DialogObserver::DownloadStarted()
{
    m_underWay.clear();
    m_startedNames.clear();
    m_heldPackageFailures.clear();
    m_runUnderWay = true;
    m_summaryShown = false;
    // A run not started by the Download button is the checked rows' all the same.
    const RunPlan plan = m_plannedRun ? std::move(*m_plannedRun)
                                      : CheckedRowsPlan(m_dialog.m_listPatches->Model(),
                                                        m_dialog.PackageTreeFolder());
    m_plannedRun.reset();
    m_runLog.emplace(u"download"_s);
    m_runLog->SetCatalogues({CatalogueWord(m_dialog.engine().Catalogue())});
    m_ledger.emplace(plan, PackageTree(m_dialog.settings().programFolder));
    m_tally.Begin(plan, m_dialog.settings().parallelDownloads > 1, RunTally::Clock::now());
    SetText(Control::RunStatus, m_tally.Text());
    SetEnabled(Control::Pause, true);
    EnableControls(false);
}

void DialogObserver::ShowDownloadingStatus()
{
    QStringList labels;
    for (const auto& [id, label] : m_underWay)
        labels.append(label);
    SetText(Control::Status, DownloadingStatus(labels));
}

void DialogObserver::PackageStarted(const PatchId& id, const PackageRow& row)
{
    m_underWay.emplace_back(id, PackageLabel(row));
    m_startedNames.emplace_back(id, m_underWay.back().second);
    ShowDownloadingStatus();
    if (m_runUnderWay) {
        m_tally.PackageStarted();
        ShowRunTally();
    }
}

QString DialogObserver::PackageName(const PatchId& id) const
{
    for (const auto& [started, name] : m_startedNames) {
        if (started == id)
            return name;
    }
    // A package refused before its transfer never started: its row's KB article names it.
    constexpr int kKbArticleColumn = 3;
    for (int row : m_dialog.m_listPatches->Model().RowsOf(id))
        return m_dialog.m_listPatches->Model().Text(row, kKbArticleColumn);
    return {};
}

void DialogObserver::PackageEnded(const PackageEnd& end)
{
    const bool failed = end.failure != FailureKind::None || (!end.inPlace && !end.reason.isEmpty());
    const QString name = failed ? PackageName(end.id) : QString();
    if (m_ledger)
        m_ledger->PackageEnded(end);
    // A name that cannot be stored never reaches a transfer, which would have said so.
    // Otherwise the box the failed transfer held is this package's: the one with its
    // reason, or, one at a time, the first.
    bool box = end.failure == FailureKind::UnsafeName;
    if (failed && !box && !m_heldPackageFailures.empty()) {
        auto held =
            std::find_if(m_heldPackageFailures.begin(), m_heldPackageFailures.end(),
                         [&](const TransferFailure& failure) {
                             return failure.kind == end.failure && failure.reason == end.reason;
                         });
        if (held == m_heldPackageFailures.end())
            held = m_heldPackageFailures.begin();
        m_heldPackageFailures.erase(held);
        box = true;
    }
    if (box)
        Message(QString::fromUtf16(kDownloadingFailed), QMessageBox::Critical, QMessageBox::Ok,
                name.isEmpty() ? end.reason : u"%1: %2"_s.arg(name, end.reason));
    for (int row : m_dialog.m_listPatches->Model().RowsOf(end.id))
        m_dialog.m_listPatches->SetRowMark(row, MarkOf(end), end.reason);
    if (m_runUnderWay) {
        m_tally.PackageEnded(end, RunTally::Clock::now());
        ShowRunTally();
    }
    const auto underWay =
        std::find_if(m_underWay.begin(), m_underWay.end(),
                     [&](const auto& package) { return package.first == end.id; });
    if (underWay == m_underWay.end())
        return;
    m_underWay.erase(underWay);
    if (!m_underWay.empty())
        ShowDownloadingStatus();
}

void DialogObserver::ShowHeldFailureBoxes()
{
    // A transfer whose package never ended (the run was stopped) still says it failed.
    std::vector<TransferFailure> held;
    held.swap(m_heldPackageFailures);
    for (const TransferFailure& failure : held)
        Message(QString::fromUtf16(kDownloadingFailed), QMessageBox::Critical, QMessageBox::Ok,
                failure.reason);
}

void DialogObserver::DownloadEnded(const WalkSummary& summary)
{
    ShowHeldFailureBoxes();
    m_underWay.clear();
    m_startedNames.clear();
    m_runUnderWay = false;
    if (!summary.checkedRowSeen)
        Message(QString::fromUtf16(kNothingChecked), QMessageBox::Information);
    // The rows are unchecked before the controls come back, so that a run started at once
    // finds none of this one's rows.
    UncheckAllRows();
    EnableControls(true);
    // A press of Download with nothing checked changed nothing: no line in the history.
    QString historyProblem;
    if (summary.checkedRowSeen && m_runLog && m_ledger) {
        m_runLog->AddRun(m_ledger->End(summary));
        historyProblem = m_runLog
                             ->Write(m_dialog.settings(),
                                     summary.failed == 0 && !summary.abandoned && !summary.stopped)
                             .Reason();
    }
    m_runLog.reset();
    m_ledger.reset();
    if (summary.checkedRowSeen) {
        QString text =
            RunSummaryText(summary.downloaded, summary.failed, summary.bytes, summary.milliseconds);
        text[0] = text[0].toUpper();
        // The packages are in place and journalled; the sums file waits for the next run.
        if (!summary.manifestProblem.isEmpty())
            text += u"; "_s + summary.manifestProblem;
        if (!historyProblem.isEmpty())
            text += u"; "_s + historyProblem;
        SetText(Control::RunStatus, text);
        m_summaryShown = true;
    } else {
        ShowChecked();
    }
    if (summary.abandoned)
        Message(QString::fromUtf16(kWalkAbandoned), QMessageBox::Critical);
}

void DialogObserver::TransferStarted(std::int64_t expectedSize)
{
    if (m_runUnderWay)
        m_tally.TransferStarted();
    SetProgressState(ProgressState::Normal);
    SetText(Control::ProgressText, ProgressStartText(expectedSize));
    SetProgressRange(expectedSize);
    SetProgressPosition(1);
    for (Control control : {Control::Progress, Control::Status, Control::ProgressText})
        SetVisible(control, true);
}

void DialogObserver::TransferProgress(std::int64_t received, std::int64_t expectedSize)
{
    SetProgressPosition(received);
    SetText(Control::ProgressText, ProgressText(received, expectedSize));
    if (m_runUnderWay) {
        m_tally.TransferProgress(received, RunTally::Clock::now());
        ShowRunTally();
    }
}

void DialogObserver::TransferFailed(const TransferFailure& failure)
{
    SetProgressState(ProgressState::Error);
    if (m_fetchUnderWay) {
        // Its box waits for the name of the file it belongs to, which comes next.
        m_heldFetchFailure = failure;
        return;
    }
    // A failed write leaves the strip in its error state without a word.
    if (failure.whileWriting)
        return;
    if (m_runUnderWay) {
        m_heldPackageFailures.push_back(failure);
        return;
    }
    Message(QString::fromUtf16(kDownloadingFailed), QMessageBox::Critical, QMessageBox::Ok,
            failure.reason);
}

void DialogObserver::TransferEnded()
{
    SetProgressPosition(0);
    for (Control control : {Control::Progress, Control::Status, Control::ProgressText})
        SetVisible(control, false);
}

void DialogObserver::SetFetchUnderWay(bool underWay)
{
    m_fetchUnderWay = underWay;
    m_heldFetchFailure.reset();
    if (underWay)
        m_fetchFailures = 0;
}

void DialogObserver::DatabaseFetchProgress(const FetchProgress& progress)
{
    m_dialog.ShowStartupProgress(progress);
}

void DialogObserver::DatabaseFetched(const QString& file, const DownloadOutcome& outcome)
{
    std::optional<TransferFailure> failure;
    failure.swap(m_heldFetchFailure);
    if (!Succeeded(outcome.result))
        ++m_fetchFailures;
    // A failed write shows on the strip alone, as it does for a package.
    if (!failure || failure->whileWriting)
        return;
    const QString reason = outcome.reason.isEmpty() ? failure->reason : outcome.reason;
    Message(QString::fromUtf16(kDownloadingFailed), QMessageBox::Critical, QMessageBox::Ok,
            u"%1: %2"_s.arg(file, reason));
}

void DialogObserver::SetTrashUnderWay(bool underWay)
{
    for (Control control : {Control::RadioLoadFromDb, Control::RadioImportDb,
                            Control::RadioThirdParty, Control::RadioDownloadPatches, Control::List})
        SetEnabled(control, !underWay);
    if (underWay)
        SetText(Control::RunStatus, u"Moving the checked packages to the trash..."_s);
}

void DialogObserver::PackagesTrashed(const TrashOutcome& outcome)
{
    FlushProgress();
    m_dialog.m_listPatches->Model().RemoveRowsOf(outcome.removed);
    SetTrashUnderWay(false);
    QString text;
    if (outcome.moved > 0) {
        text = u"Moved %1 %2, %3, to the trash\n%4"_s.arg(outcome.moved)
                   .arg(outcome.moved == 1 ? u"package"_s : u"packages"_s, ByteText(outcome.bytes),
                        QDir::toNativeSeparators(QDir(m_dialog.settings().programFolder)
                                                     .relativeFilePath(outcome.trashFolder)));
    }
    SetText(Control::RunStatus, text);
    // It stays until the rows are checked again, as a run's summary does.
    m_summaryShown = !text.isEmpty();
    QStringList details;
    if (!outcome.problem.isEmpty())
        details << outcome.problem;
    for (const auto& [path, why] : outcome.stayed)
        details << QDir::toNativeSeparators(path) + u": "_s + why;
    if (!details.isEmpty())
        Message(u"Not every checked package could be moved to the trash."_s, QMessageBox::Critical,
                QMessageBox::Ok, details.join(u'\n'));
}

void DialogObserver::DatabaseFetchEnded(int failed)
{
    m_fetchUnderWay = false;
    m_dialog.EndStartupFetch(failed);
}

} // namespace patchwell
