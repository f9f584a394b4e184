#pragma once

#include "catalogue/PatchCatalogue.h"
#include "engine/CatalogueFilter.h"
#include "engine/CatalogueLock.h"
#include "engine/CatalogueSearchIndex.h"
#include "engine/ShownRows.h"
#include "platform/PauseGate.h"
#include "platform/Settings.h"
#include "transfer/DownloadWalk.h"
#include "transfer/EngineObserver.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

namespace patchwell {

// The work of the program without a window: loads the catalogues, filters and searches
// them, downloads packages, and reports what happens to one observer. Owns the committed
// catalogue, the worker threads and the pause and stop state. Its verbs are called from
// one thread (the window's, or the command line's main thread); its workers report from
// theirs.
class PatchEngine
{
public:
    // Requests a worker's stop and waits for its end. The window passes one that also
    // drops the worker's reports meanwhile, so that neither waits for the other.
    using StopWorker = std::function<void(std::jthread& worker)>;

    PatchEngine(Settings settings, EngineObserver& observer, StopWorker stopWorker = {});
    ~PatchEngine();
    PatchEngine(const PatchEngine&) = delete;
    PatchEngine& operator=(const PatchEngine&) = delete;

    // A load that holds the mode runs ("Load From DB" or "Third Party"): no other may start.
    bool ModeHeld() const { return m_modeChosen; }
    // Each empties the list and the filters and loads on a worker; false (and nothing
    // done) while the mode is held.
    bool LoadWindows();
    bool LoadThirdParty();
    // The import strip was chosen: the list and filters emptied. True when that stopped a
    // load before its end; the mode is free again then.
    bool ChooseImport();
    // Loads the patch list at path (the plain copy of the Windows patch list when empty),
    // plain or scrambled. True when it stopped a load before its end (mode freed).
    bool LoadImport(const QString& path);
    // The "Download Patches" listing: every package found complete in the package tree.
    void ListDownloaded();

    // The list again from the committed catalogue, for the two filter texts.
    void Filter(BrowseCatalogue browsed, const QString& bit, const QString& version);
    // The list for a search text: one or two characters leave it as it is.
    void Search(BrowseCatalogue browsed, const QString& bit, const QString& version,
                const QString& text);

    // Whether a load builds the search index when it hands its catalogue over (on by
    // default), so that the first keystroke after it does not. A caller that lists a
    // catalogue once, unfiltered, has no use for it.
    void SetPrepareSearchIndex(bool prepare) { m_prepareSearchIndex = prepare; }

    // Downloads the packages of the listed rows with these serials, in this order.
    void Download(const std::vector<int>& serials);
    void Pause();
    void Resume();
    bool Paused() const { return m_pauseGate.IsPaused(); }
    // Stops every worker and deletes the plain copies; removeEmptyPlainFolder also
    // removes the plain-copy folder when nothing else is left in it.
    void ShutDown(bool removeEmptyPlainFolder);

    // Stops the loads, empties the list, the version names, the numbered rows and the
    // filters. True when it stopped a load before its end.
    bool ResetCatalogue();
    // The mode may be chosen again (a load that was stopped cannot free it itself).
    void ReleaseMode() { m_modeChosen = false; }

    QString HelpArticleAddress() const;
    // 0 while a Windows catalogue is chosen, 1 for the third-party one.
    int CatalogueMode() const { return m_catalogueMode; }

    // Reads the committed catalogue under its lock. A running loader never writes it; it
    // hands its own catalogue over under this lock when it ends.
    template <typename Read> decltype(auto) ReadCatalogue(Read read) const
    {
        std::shared_lock lock(m_catalogueMutex);
        return read(std::as_const(m_catalogue));
    }

    bool LoadRunning() const { return m_loadRunning; }
    bool ListingRunning() const { return m_bulkRunning; }
    LoadOutcome LastLoadOutcome() const { return m_lastOutcome; }
    const WalkSummary& LastWalk() const { return m_lastWalk; }
    // Wait for the end of a catalogue load, a download run, the downloaded listing.
    void WaitForLoad();
    void WaitForDownload();
    void WaitForListing();

    const Settings& settings() const { return m_settings; }

private:
    // Passes every report on, keeping the rows the list is given.
    class Relay;

    void Stop(std::jthread& worker);
    void StopAllWorkers();
    void DeletePlainCopies();
    bool MergeLoad(const std::stop_token& stop, PatchCatalogue&& loaded, bool bulk);
    // Builds the search index of the committed catalogue unless it is current.
    void PrepareSearchIndex();
    template <typename Load>
    void RunLoad(const std::stop_token& stop, CatalogueKind kind, bool holdsMode, Load load);
    void LoadFromDbThread(std::stop_token stop);
    void ThirdPartyThread(std::stop_token stop);
    void ImportThread(std::stop_token stop, const QString& chosenPath);
    void DownloadThread(std::stop_token stop, std::vector<ListedPackage> packages,
                        int catalogueMode);
    OsVersionsGroup FindOsVersionsGroup(const PackageRow& row) const;
    void BulkListThread(std::stop_token stop);
    void ListDownloadedPatches(std::stop_token stop);
    void ShowRows(const NumberedRows& rows);
    // A loader is filling the list: a refill or a search would mix its rows in.
    bool ListBeingLoaded() const;
    template <typename Use> decltype(auto) WithSearchIndex(Use use);

    Settings m_settings;
    std::unique_ptr<Relay> m_relay;
    StopWorker m_stopWorker;
    PauseGate m_pauseGate;
    ShownRows m_shown;

    mutable CatalogueLock m_catalogueMutex;
    PatchCatalogue m_catalogue;

    int m_catalogueMode = 0;
    std::atomic<bool> m_modeChosen = false;
    std::atomic<bool> m_loadRunning = false;
    std::atomic<bool> m_bulkRunning = false;
    // Taken inside the catalogue lock: a loader thread may put a new index in place.
    std::mutex m_searchIndexMutex;
    std::atomic<bool> m_prepareSearchIndex = true;
    std::unique_ptr<CatalogueSearchIndex> m_searchIndex;
    std::uint64_t m_searchIndexChanges = 0;
    std::atomic<LoadOutcome> m_lastOutcome = LoadOutcome::Completed;
    // Written by the download thread; read once it was joined.
    WalkSummary m_lastWalk;

    std::jthread m_hLoadThread;
    std::jthread m_hThirdPartyThread;
    std::jthread m_hDownloadThread;
    std::jthread m_hBulkThread;
};

} // namespace patchwell
