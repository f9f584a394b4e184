/*
 * Runs the catalogue modes: a button handler sets up the controls, ends earlier loaders where the
 * mode needs it and starts a worker thread. The loader fills a catalogue of its own and hands it
 * over through MergeLoad, which merges it under m_catalogueMutex unless a stop was requested. The
 * combos, the search box and the download walk read the committed catalogue under the same lock,
 * shared. m_modeChosen, m_loadRunning and m_bulkRunning tell the handlers that the list is still
 * being filled. A stopped worker leaves the controls alone, so whoever stopped it must release
 * them or start the next load.
 */
#include "browse/CatalogueController.h"

#include "browse/BulkFrontEnd.h"
#include "browse/BulkListing.h"
#include "catalogue/ImportLoader.h"
#include "catalogue/ThirdPartyLoader.h"
#include "transfer/DatabaseFetch.h"
#include "transfer/DownloadWalk.h"
#include "transfer/FrontEnd.h"
#include "transfer/RemoteSize.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// Begins with a slash because HelpArticleAddress puts it directly after the host name.
constexpr auto kHelpArticlePath = u"/article/215-how-to-use-offline-patch-management-tool";

// DisableModeControls takes these away together and ReleaseModeControls gives them back together.
constexpr Control kModeButtons[] = {Control::RadioLoadFromDb, Control::RadioImportDb,
                                    Control::RadioThirdParty, Control::RadioDownloadPatches};
// What the "Download Patches" listing leaves on screen is the list alone.
constexpr Control kHiddenWhileListingDownloaded[] = {
    Control::Download,   Control::ComboOsBit,     Control::ComboOsVersion, Control::Search,
    Control::SelectAll,  Control::Pause,          Control::Load,           Control::Browse,
    Control::ImportPath, Control::OsVersionLabel, Control::OsBitLabel};
constexpr Control kImportControls[] = {Control::ImportPath, Control::Browse, Control::Load,
                                       Control::SelectFileLabel};

} // namespace

// frontEnd is kept as a reference and must outlive the controller. An empty stopWorker is allowed;
// Stop then requests the stop and joins by itself.
CatalogueController::CatalogueController(Settings settings, FrontEnd& frontEnd,
                                         StopWorker stopWorker)
    : m_settings(std::move(settings)), m_frontEnd(frontEnd), m_stopWorker(std::move(stopWorker))
{}

CatalogueController::~CatalogueController()
{
    // The thread members are declared before the lock and the catalogue, so they would be
    // destroyed, and joined, after them. Stopping here ends the workers while everything they use
    // still exists.
    StopAllWorkers();
}

void CatalogueController::Stop(std::jthread& worker)
{
    // A thread that was never started or is already joined is passed over, so stopping twice does
    // no harm.
    if (!worker.joinable())
        return;
    if (m_stopWorker) {
        m_stopWorker(worker);
    } else {
        worker.request_stop();
        worker.join();
    }
}

void CatalogueController::StopAllWorkers()
{
    for (std::jthread* worker :
         {&m_hThirdPartyThread, &m_hLoadThread, &m_hDownloadThread, &m_hBulkThread})
        Stop(*worker);
}

bool CatalogueController::ResetCatalogue()
{
    // Read before the stops, because a loader that ends clears its own flag and the interruption
    // would go unnoticed.
    const bool interrupted = m_loadRunning || m_bulkRunning;
    // Joined before anything is cleared: a late loader could still add rows or merge its
    // catalogue, and its final reset of m_loadRunning could land on the next load's flag.
    Stop(m_hThirdPartyThread);
    Stop(m_hLoadThread);
    Stop(m_hBulkThread);
    m_loadRunning = false;
    m_bulkRunning = false;

    m_frontEnd.RemoveAllRows();
    {
        std::lock_guard lock(m_catalogueMutex);
        // Only the version names and numbered rows go. The downloaded packages and the OS-versions
        // patches stay for the "Download Patches" listing and for FindOsVersionsGroup.
        m_catalogue.m_osVersionNames.clear();
        m_catalogue.m_rowsBySerial.clear();
    }
    m_frontEnd.ClearCombo(Control::ComboOsBit);
    m_frontEnd.ClearCombo(Control::ComboOsVersion);
    return interrupted;
}

void CatalogueController::HideImportControls(bool hide)
{
    for (Control control : kImportControls)
        m_frontEnd.SetVisible(control, !hide);
}

void CatalogueController::DisableModeControls()
{
    // Pause and Download are not given back by ReleaseModeControls, which restores the mode
    // buttons alone.
    m_frontEnd.SetEnabled(Control::Pause, false);
    m_frontEnd.SetEnabled(Control::Download, false);
    for (Control control : kModeButtons)
        m_frontEnd.SetEnabled(control, false);
}

// What a loader does at its end, for a load that was stopped before it got there: the
// next mode button must still be able to start a load.
void CatalogueController::ReleaseModeControls()
{
    m_frontEnd.SetVisible(Control::LoadingLabel, false);
    for (Control control : kModeButtons)
        m_frontEnd.SetEnabled(control, true);
    // Without this the next "Load From DB" or "Third Party" click would return early, and
    // ListBeingLoaded would keep blocking the combos and the search.
    m_modeChosen = false;
}

void CatalogueController::OnBnClickedLoadFromDb()
{
    // Recorded even when the click starts no load, since CheckedCatalogue decides from it which
    // catalogue is browsed.
    m_checkedModeButton = Control::RadioLoadFromDb;
    m_frontEnd.SetText(Control::OsVersionLabel, u"Os Version"_s);
    if (m_modeChosen)
        return;
    m_modeChosen = true;
    // 0 here and for imports, 1 for third-party packages; the value is handed to the download
    // walk.
    m_catalogueMode = 0;
    HideImportControls(true);
    DisableModeControls();
    // Must come before m_loadRunning is set, because it clears that flag after joining the earlier
    // loaders.
    ResetCatalogue();
    // Set before the thread exists: a load that ended at once would otherwise clear the flag first
    // and leave it true for good.
    m_loadRunning = true;
    m_hLoadThread = std::jthread([this](std::stop_token stop) { LoadFromDbThread(stop); });
}

bool CatalogueController::MergeLoad(const std::stop_token& stop, PatchCatalogue&& loaded, bool bulk)
{
    std::lock_guard lock(m_catalogueMutex);
    // Tested with the lock held, so a stop requested while this thread waited for the lock still
    // keeps the load out. The false result tells the caller that nothing was merged.
    if (stop.stop_requested())
        return false;
    m_catalogue.MergeWindowsLoad(std::move(loaded), bulk);
    return true;
}

// Runs on the worker thread. The outcome starts as Failed, so an exception from load leaves that
// value to be recorded.
template <typename Load>
void CatalogueController::RunLoad(const std::stop_token& stop, bool holdsMode, Load load)
{
    LoadOutcome outcome = LoadOutcome::Failed;
    try {
        outcome = load();
    } catch (const std::exception&) {
        // Not even the loader could be set up (out of memory): a load that took the mode
        // buttons gives them back.
        if (holdsMode && !stop.stop_requested()) {
            // A stopped load does not get here, as the buttons then belong to whoever stopped it.
            // Releasing them can throw as well; ReleaseModeControls clears m_modeChosen last, so
            // the handler below clears it itself.
            try {
                ReleaseModeControls();
            } catch (const std::exception&) {
                m_modeChosen = false;
            }
        }
    }
    // Stored before m_loadRunning is cleared, so a caller that sees the load ended also finds its
    // outcome.
    m_lastOutcome = outcome;
    m_loadRunning = false;
}

void CatalogueController::LoadFromDbThread(std::stop_token stop)
{
    // holdsMode is true because the click handler took the mode buttons before it started this
    // thread.
    RunLoad(stop, true, [&] {
        OsPatchLoader loader(
            m_settings, m_frontEnd, stop,
            [this, stop](PatchCatalogue&& loaded, bool bulk) {
                return MergeLoad(stop, std::move(loaded), bulk);
            },
            m_modeChosen);
        return loader.LoadOsPatchDatabase(false);
    });
}

// Joins without requesting a stop, so the load runs to its own end. The threads are no longer
// joinable afterwards, and a later Stop passes over them.
void CatalogueController::WaitForLoad()
{
    if (m_hLoadThread.joinable())
        m_hLoadThread.join();
    if (m_hThirdPartyThread.joinable())
        m_hThirdPartyThread.join();
}

// Choosing this mode starts no thread: it shows the path strip and empties the list, and
// OnBnClickedLoad starts the reading. An interrupted load cannot release the buttons itself, hence
// the release here.
void CatalogueController::OnBnClickedImportDb()
{
    m_checkedModeButton = Control::RadioImportDb;
    m_frontEnd.SetText(Control::OsVersionLabel, u"Os Version"_s);
    m_catalogueMode = 0;
    HideImportControls(false);
    if (ResetCatalogue())
        ReleaseModeControls();
}

void CatalogueController::OnBnClickedThirdParty()
{
    m_checkedModeButton = Control::RadioThirdParty;
    m_frontEnd.SetText(Control::OsVersionLabel, u"Application Names"_s);
    if (m_modeChosen)
        return;
    m_modeChosen = true;
    // The walk receives this value through DownloadContext, which is how it learns that the listed
    // rows are third-party packages.
    m_catalogueMode = 1;
    HideImportControls(true);
    DisableModeControls();
    ResetCatalogue();
    m_loadRunning = true;
    m_hThirdPartyThread = std::jthread([this](std::stop_token stop) { ThirdPartyThread(stop); });
}

// Does not reset the committed catalogue: the run merges into it, and ListDownloadedPatches
// empties the visible list later. m_modeChosen is not taken either, so m_bulkRunning is what keeps
// the combos and the search from refilling the list meanwhile.
void CatalogueController::OnBnClickedDownloadPatches()
{
    m_checkedModeButton = Control::RadioDownloadPatches;
    // An earlier run that is still giving the buttons back.
    Stop(m_hBulkThread);
    for (Control control : kHiddenWhileListingDownloaded)
        m_frontEnd.SetVisible(control, false);
    for (Control control : {Control::RadioImportDb, Control::RadioLoadFromDb,
                            Control::RadioDownloadPatches, Control::RadioThirdParty})
        m_frontEnd.SetEnabled(control, false);
    m_frontEnd.SetVisible(Control::LoadingLabel, true);
    m_bulkRunning = true;
    m_hBulkThread = std::jthread([this](std::stop_token stop) { BulkListThread(stop); });
}

// Loads third-party packages, then Windows patches, then OS versions, and lists what was recorded.
// The loaders get the filtering BulkFrontEnd, while the final listing gets the real front end,
// since it has to hide the loading text and enable the buttons.
void CatalogueController::BulkListThread(std::stop_token stop)
{
    BulkFrontEnd frontEnd(m_frontEnd);
    const auto commit = [this, stop](PatchCatalogue&& loaded, bool bulk) {
        // A copy: the OS-versions step goes on from the names this load found.
        return MergeLoad(stop, PatchCatalogue(loaded), bulk);
    };
    // An exception ends the step it happens in; the run goes on with the next one.
    const auto step = [](const auto& run) {
        try {
            run();
        } catch (const std::exception&) {
        }
    };

    step([&] {
        ThirdPartyLoader thirdParty(m_settings, frontEnd, stop, commit, m_modeChosen);
        thirdParty.LoadThirdPartyCatalogue(true);
    });
    // Declared outside the step because the OS-versions load goes on with the same loader and its
    // catalogue. It stays null when the loader could not be created.
    std::unique_ptr<OsPatchLoader> windows;
    step([&] {
        windows = std::make_unique<OsPatchLoader>(m_settings, frontEnd, stop, commit, m_modeChosen);
        windows->LoadOsPatchDatabase(true);
    });
    if (windows && !stop.stop_requested()) {
        step([&] { windows->LoadOsVersionsDatabase(true); });
        step([&] {
            const PatchCatalogue& found = windows->Catalogue();
            std::lock_guard lock(m_catalogueMutex);
            if (stop.stop_requested())
                return;
            // The OS-versions load is not handed over through commit, so its names and packages
            // are copied here. The names replace the old ones; a package is added only under a new
            // url, so an entry already recorded keeps its contents.
            m_catalogue.m_osVersionNames = found.m_osVersionNames;
            for (const auto& [url, entry] : found.m_downloadedPatches)
                m_catalogue.m_downloadedPatches.try_emplace(url, entry);
        });
    }
    // Frees the loader and its catalogue before the rows are built.
    windows.reset();
    if (!stop.stop_requested())
        step([&] { ListDownloadedPatches(m_frontEnd, stop); });
    // Cleared after the listing, so that no combo or search refill can mix its rows in before
    // then.
    m_bulkRunning = false;
}

void CatalogueController::ListDownloadedPatches(FrontEnd& frontEnd, std::stop_token stop)
{
    try {
        // The rows are built under the shared lock and kept as a copy, so no front-end call below
        // is made with the catalogue locked.
        const std::vector<QStringList> rows = ReadCatalogue(DownloadedPatchRows);
        if (stop.stop_requested())
            return;
        // The loaders emptied the list at their start; a loader that ended before it got
        // there must not leave rows of an earlier mode under these.
        frontEnd.RemoveAllRows();
        if (!rows.empty() && !stop.stop_requested())
            frontEnd.AppendRows(rows);
    } catch (const std::exception&) {
        // Out of memory while listing: the buttons below still come back.
    }
    // ResetCatalogue reports a stopped run as interrupted, and its caller then settles the
    // controls.
    if (stop.stop_requested())
        return;
    frontEnd.SetVisible(Control::LoadingLabel, false);
    for (Control control : {Control::RadioImportDb, Control::RadioThirdParty,
                            Control::RadioLoadFromDb, Control::RadioDownloadPatches}) {
        // Asked again before each button, so a stop that arrives midway leaves the remaining
        // buttons untouched.
        if (stop.stop_requested())
            return;
        frontEnd.SetEnabled(control, true);
    }
}

void CatalogueController::WaitForBulkListing()
{
    if (m_hBulkThread.joinable())
        m_hBulkThread.join();
}

BrowseCatalogue CatalogueController::CheckedCatalogue() const
{
    if (m_checkedModeButton == Control::RadioLoadFromDb)
        return BrowseCatalogue::Windows;
    if (m_checkedModeButton == Control::RadioImportDb)
        return BrowseCatalogue::Imported;
    if (m_checkedModeButton == Control::RadioThirdParty)
        return BrowseCatalogue::ThirdParty;
    // Covers both "Download Patches" and the time before any mode was chosen.
    return BrowseCatalogue::None;
}

// The index is rebuilt when the lock's change count differs from the one noted at its making:
// noted 4 and now 4 reuses it, now 5 rebuilds it. The shared lock is held while use runs, so the
// catalogue cannot change under the index. use should return a value, because decltype(auto) would
// pass a reference on after the lock is released.
template <typename Use> decltype(auto) CatalogueController::WithSearchIndex(Use use)
{
    std::shared_lock lock(m_catalogueMutex);
    if (!m_searchIndex || m_searchIndexChanges != m_catalogueMutex.Changes()) {
        // Emptied first, which frees the old index before the new one is built; if building
        // throws, the null pointer forces a new attempt at the next call.
        m_searchIndex.reset();
        m_searchIndex = std::make_unique<CatalogueSearchIndex>(m_catalogue);
        m_searchIndexChanges = m_catalogueMutex.Changes();
    }
    return use(std::as_const(*m_searchIndex));
}

bool CatalogueController::ListBeingLoaded() const
{
    return m_modeChosen || m_loadRunning || m_bulkRunning;
}

// Replaces the whole list; an empty result leaves it empty.
void CatalogueController::ShowRows(const NumberedRows& rows)
{
    m_frontEnd.RemoveAllRows();
    if (!rows.IsEmpty())
        m_frontEnd.AppendNumberedRows(rows);
}

void CatalogueController::OnCbnSelchangeOsBit()
{
    OnComboSelectionChange();
}

void CatalogueController::OnCbnSelchangeOsVersion()
{
    OnComboSelectionChange();
}

void CatalogueController::OnComboSelectionChange()
{
    // The tick referred to the rows about to be replaced. It is removed even when a running load
    // makes the refill return early.
    m_frontEnd.SetChecked(Control::SelectAll, false);
    RefillFromSelection();
}

void CatalogueController::RefillFromSelection()
{
    if (ListBeingLoaded())
        return;
    const QString bit = m_frontEnd.Text(Control::ComboOsBit);
    const QString version = m_frontEnd.Text(Control::ComboOsVersion);
    const BrowseCatalogue browsed = CheckedCatalogue();
    // The rows are worked out under the catalogue lock, but ShowRows runs after WithSearchIndex
    // has returned and released it.
    ShowRows(WithSearchIndex([&](const CatalogueSearchIndex& index) {
        return SelectionNumberedRows(index, browsed, bit, version);
    }));
}

void CatalogueController::OnEnChangeSearch()
{
    m_frontEnd.SetChecked(Control::SelectAll, false);
    if (ListBeingLoaded())
        return;
    const QString search = m_frontEnd.Text(Control::Search);
    const QString bit = m_frontEnd.Text(Control::ComboOsBit);
    const QString version = m_frontEnd.Text(Control::ComboOsVersion);
    const BrowseCatalogue browsed = CheckedCatalogue();
    const auto rows = WithSearchIndex([&](const CatalogueSearchIndex& index) {
        return SearchNumberedRows(index, browsed, bit, version, search);
    });
    // Without a result the list stays as it is, which differs from an empty result, which clears
    // it.
    if (rows)
        ShowRows(*rows);
}

void CatalogueController::OnBnClickedSelectAll(bool checked)
{
    // Works on the rows listed now; packages that a combo or search filter left out are not
    // touched.
    for (int row = 0; row < m_frontEnd.RowCount(); ++row)
        m_frontEnd.SetRowChecked(row, checked);
}

// The button's caption is the state: "Pause" closes the gate shared with the download walk,
// "Resume" opens it, in upper or lower case. With another caption neither the gate nor the text
// changes.
PauseChange CatalogueController::OnBnClickedPause()
{
    const QString text = m_frontEnd.Text(Control::Pause);
    if (text.compare(u"Pause"_s, Qt::CaseInsensitive) == 0) {
        m_pauseGate.Pause();
        m_frontEnd.SetText(Control::Pause, u"Resume"_s);
        return PauseChange::Paused;
    }
    if (text.compare(u"Resume"_s, Qt::CaseInsensitive) == 0) {
        m_pauseGate.Resume();
        m_frontEnd.SetText(Control::Pause, u"Pause"_s);
        return PauseChange::Resumed;
    }
    return PauseChange::None;
}

void CatalogueController::DeletePlainCopies()
{
    // Both callers stop the workers first, so no loader is still running when the files go.
    // Removal results are ignored, as a file may not exist.
    for (DatabaseFile file : {DatabaseFile::Win10Patches, DatabaseFile::Win10Urls,
                              DatabaseFile::OsVersionUrls, DatabaseFile::OsVersions})
        QFile::remove(PlainCopyPath(m_settings, file));
}

bool CatalogueController::OnBnClickedCancel()
{
    // Asked before anything is stopped: with an answer other than Yes, loads and downloads simply
    // go on.
    if (m_frontEnd.ShowMessage(u"Do you want to exit ?"_s, MessageIcon::Information,
                               MessageButtons::YesNo) != MessageAnswer::Yes)
        return false;
    StopAllWorkers();
    DeletePlainCopies();
    return true;
}

void CatalogueController::OnBnClickedClose()
{
    StopAllWorkers();
    DeletePlainCopies();
    // Succeeds only when nothing else is left in it.
    QDir().rmdir(m_settings.plainFolder);
}

QString CatalogueController::HelpArticleAddress() const
{
    return u"https://"_s + m_settings.docsHost + QString::fromUtf16(kHelpArticlePath);
}

void CatalogueController::ThirdPartyThread(std::stop_token stop)
{
    // The handler disabled the mode buttons for this load, so it must give them back if it cannot
    // be set up.
    RunLoad(stop, true, [&] {
        ThirdPartyLoader loader(
            m_settings, m_frontEnd, stop,
            [this, stop](PatchCatalogue&& loaded, bool) {
                // Names replaced, rows and downloaded packages added, the OS-versions
                // patches left alone: the hand-over of a bulk Windows load does just that.
                return MergeLoad(stop, std::move(loaded), true);
            },
            m_modeChosen);
        return loader.LoadThirdPartyCatalogue(false);
    });
}

void CatalogueController::OnBnClickedLoad()
{
    // Read here and captured by value, so the worker has its own path whatever is typed later. A
    // path of blanks becomes empty.
    const QString chosenPath = m_frontEnd.Text(Control::ImportPath).trimmed();
    // A "Load From DB" or "Third Party" load that showed the strip again is ended here
    // and cannot give the mode buttons back itself.
    if (ResetCatalogue())
        ReleaseModeControls();
    // The only flag that marks an import as running, since m_modeChosen is not set;
    // ListBeingLoaded relies on it.
    m_loadRunning = true;
    m_hLoadThread =
        std::jthread([this, chosenPath](std::stop_token stop) { ImportThread(stop, chosenPath); });
}

void CatalogueController::ImportThread(std::stop_token stop, const QString& chosenPath)
{
    // The import does not take the mode buttons: when not even its loader can be set up
    // (out of memory), the list just stays empty.
    RunLoad(stop, false, [&] {
        ImportLoader loader(m_settings, m_frontEnd, stop, [this, stop](PatchCatalogue&& loaded) {
            return MergeLoad(stop, std::move(loaded), true);
        });
        return loader.Load(chosenPath);
    });
}

void CatalogueController::OnBnClickedDownload()
{
    // The Download button is disabled while a walk runs: a walk still here has given the
    // controls back and is only on its way out.
    Stop(m_hDownloadThread);
    // The mode is captured at the click, because m_catalogueMode is a plain int that a mode button
    // may change while the walk runs.
    m_hDownloadThread = std::jthread(
        [this, mode = m_catalogueMode](std::stop_token stop) { DownloadThread(stop, mode); });
}

void CatalogueController::DownloadThread(std::stop_token stop, int catalogueMode)
{
    DownloadContext context(m_frontEnd, TransferOptions::FromSettings(m_settings));
    // The same gate that OnBnClickedPause switches, so the button acts on a walk already under
    // way.
    context.pauseGate = &m_pauseGate;
    context.stop = stop;
    context.catalogueMode = catalogueMode;
    context.packageTree = m_settings.programFolder + u'/' + QString::fromLatin1(kPackageTreeFolder);
    try {
        m_lastWalk = DownloadCheckedPatches(
            context, m_settings.programFolder,
            [this](const PackageRow& row) { return FindOsVersionsGroup(row); });
    } catch (const std::exception&) {
        // Out of memory: the walk ends, and the controls come back for the next one.
        m_lastWalk = WalkSummary();
        if (!stop.stop_requested()) {
            try {
                EnableControls(m_frontEnd, true);
            } catch (const std::exception&) {
            }
        }
    }
}

// The join also makes the worker's writes to m_lastWalk visible to the caller.
void CatalogueController::WaitForDownload()
{
    if (m_hDownloadThread.joinable())
        m_hDownloadThread.join();
}

// Gives one of three answers. If the group for version A holds article 1 with url x, a row (A, 1,
// x) gives HoldsPackage, a row (A, 1, y) gives Named because article and url must both match, and
// a row of a version without a group gives None.
OsVersionsGroup CatalogueController::FindOsVersionsGroup(const PackageRow& row) const
{
    return ReadCatalogue([&](const PatchCatalogue& catalogue) {
        const auto group = catalogue.m_patchesByOsVersion.find(row.osVersion);
        if (group == catalogue.m_patchesByOsVersion.end())
            return OsVersionsGroup::None;
        for (const PatchEntry& entry : group->second) {
            if (entry.kbArticle == row.kbArticle && entry.url == row.url)
                return OsVersionsGroup::HoldsPackage;
        }
        return OsVersionsGroup::Named;
    });
}

} // namespace patchwell
