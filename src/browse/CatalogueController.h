#pragma once

#include "browse/CatalogueFilter.h"
#include "browse/CatalogueLock.h"
#include "browse/CatalogueSearchIndex.h"
#include "catalogue/OsPatchLoader.h"
#include "catalogue/PatchCatalogue.h"
#include "platform/PauseGate.h"
#include "platform/Settings.h"
#include "transfer/DownloadWalk.h"
#include "transfer/FrontEnd.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <utility>

namespace patchwell {

class FrontEnd;

enum class PauseChange { None, Paused, Resumed };

// The catalogue modes and the dialog's run controls, without a window: owns the
// committed catalogue and the worker threads, and reaches the user only through the
// front end. Handlers run on the user-interface thread.
class CatalogueController
{
public:
    // Requests a worker's stop and waits for its end. The dialog passes one that also
    // drops the worker's front-end calls meanwhile, so that neither waits for the other.
    using StopWorker = std::function<void(std::jthread& worker)>;

    CatalogueController(Settings settings, FrontEnd& frontEnd, StopWorker stopWorker = {});
    ~CatalogueController();
    CatalogueController(const CatalogueController&) = delete;
    CatalogueController& operator=(const CatalogueController&) = delete;

    void OnBnClickedLoadFromDb();
    void OnBnClickedImportDb();
    void OnBnClickedThirdParty();
    // "Load" of the import strip: the file named in the path box (the patch list file
    // when it is empty), read on m_hLoadThread.
    void OnBnClickedLoad();
    // Download: the packages of the checked rows, on m_hDownloadThread.
    void OnBnClickedDownload();
    // "Download Patches": lists every package found complete in the package tree.
    void OnBnClickedDownloadPatches();
    // The combos and the search box rebuild the list from the committed catalogue.
    void OnCbnSelchangeOsBit();
    void OnCbnSelchangeOsVersion();
    void RefillFromSelection();
    void OnEnChangeSearch();
    // checked: the state of "Select All" after the click.
    void OnBnClickedSelectAll(bool checked);
    // The new state, for the button's picture.
    PauseChange OnBnClickedPause();
    // True when the user confirmed: the workers are stopped and the plain copies gone;
    // the front end then ends the process with exit(0).
    bool OnBnClickedCancel();
    // "X": the same without asking, and the plain-copy folder removed when it is empty.
    void OnBnClickedClose();
    QString HelpArticleAddress() const;

    // Stops the loaders, empties the list, the version names, the numbered rows and both
    // combos. True when it stopped a load before its end.
    bool ResetCatalogue();

    // Reads the committed catalogue under its lock. A running loader never writes it; it
    // hands its own catalogue over under this lock when it ends.
    template <typename Read> decltype(auto) ReadCatalogue(Read read) const
    {
        std::shared_lock lock(m_catalogueMutex);
        return read(std::as_const(m_catalogue));
    }

    bool LoadRunning() const { return m_loadRunning; }
    LoadOutcome LastLoadOutcome() const { return m_lastOutcome; }
    // Waits for the running catalogue load to end (the command-line front end).
    void WaitForLoad();
    // Waits for the download walk to end; LastWalk then tells how it went.
    void WaitForDownload();
    const WalkSummary& LastWalk() const { return m_lastWalk; }
    bool BulkRunning() const { return m_bulkRunning; }
    // Waits for the "Download Patches" run to end (the command-line front end).
    void WaitForBulkListing();
    // The catalogue that the combos and the search box browse.
    BrowseCatalogue CheckedCatalogue() const;

    const Settings& settings() const { return m_settings; }
    PauseGate& pauseGate() { return m_pauseGate; }

    int m_catalogueMode = 0;
    std::atomic<bool> m_modeChosen = false;
    std::jthread m_hLoadThread;
    std::jthread m_hThirdPartyThread;
    std::jthread m_hDownloadThread;
    std::jthread m_hBulkThread;
    // The mode button the user chose last (user-interface thread only).
    std::optional<Control> m_checkedModeButton;

private:
    void Stop(std::jthread& worker);
    void StopAllWorkers();
    void DeletePlainCopies();
    void HideImportControls(bool hide);
    void DisableModeControls();
    void ReleaseModeControls();
    // A loader's hand-over: merged into the committed catalogue under its lock, unless
    // the load was stopped meanwhile.
    bool MergeLoad(const std::stop_token& stop, PatchCatalogue&& loaded, bool bulk);
    // Runs a catalogue load on its worker thread and records how it ended. holdsMode:
    // the load took the mode buttons, and gives them back when it cannot even start.
    template <typename Load> void RunLoad(const std::stop_token& stop, bool holdsMode, Load load);
    void LoadFromDbThread(std::stop_token stop);
    void ThirdPartyThread(std::stop_token stop);
    void ImportThread(std::stop_token stop, const QString& chosenPath);
    void DownloadThread(std::stop_token stop, int catalogueMode);
    OsVersionsGroup FindOsVersionsGroup(const PackageRow& row) const;
    void BulkListThread(std::stop_token stop);
    void ListDownloadedPatches(FrontEnd& frontEnd, std::stop_token stop);
    void OnComboSelectionChange();
    void ShowRows(const NumberedRows& rows);
    // A loader is filling the list: a refill or a search would mix its rows in.
    bool ListBeingLoaded() const;
    // Runs use on the search index of the committed catalogue, made again after every
    // change of the catalogue (user-interface thread).
    template <typename Use> decltype(auto) WithSearchIndex(Use use);

    Settings m_settings;
    FrontEnd& m_frontEnd;
    StopWorker m_stopWorker;
    PauseGate m_pauseGate;

    mutable CatalogueLock m_catalogueMutex;
    PatchCatalogue m_catalogue;

    std::atomic<bool> m_loadRunning = false;
    std::atomic<bool> m_bulkRunning = false;
    std::unique_ptr<CatalogueSearchIndex> m_searchIndex;
    std::uint64_t m_searchIndexChanges = 0;
    std::atomic<LoadOutcome> m_lastOutcome = LoadOutcome::Completed;
    // Written by the download thread; read once it was joined.
    WalkSummary m_lastWalk;
};

} // namespace patchwell
