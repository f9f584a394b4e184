#pragma once

#include "catalogue/PatchCatalogue.h"
#include "engine/CatalogueFilter.h"
#include "engine/CatalogueLock.h"
#include "engine/CatalogueSearchIndex.h"
#include "engine/EngineObserver.h"
#include "engine/EventQueue.h"
#include "engine/RunPlan.h"
#include "engine/ShownRows.h"
#include "model/PrunePlan.h"
#include "platform/PauseGate.h"
#include "platform/Settings.h"
#include "transfer/DownloadWalk.h"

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
// them, downloads packages, and reports what happens to one observer (see
// EngineObserver.h for the thread each event arrives on). Owns the committed catalogue,
// the worker threads and the pause and stop state. Its verbs are called from the thread
// that made it (the window's, or the command line's main thread).
class PatchEngine
{
public:
    // How the owner thread takes the workers' events: through its event loop (the
    // window), or only inside the Wait verbs (the command line, which runs none).
    enum class Delivery { EventLoop, WaitVerbs };

    PatchEngine(Settings settings, EngineObserver& observer,
                Delivery delivery = Delivery::EventLoop);
    ~PatchEngine();
    PatchEngine(const PatchEngine&) = delete;
    PatchEngine& operator=(const PatchEngine&) = delete;

    // Empties the listing and the facets and loads the Windows or the third-party
    // catalogue on a worker; false (and nothing done) while such a load holds the
    // catalogue, which it does until it ends.
    bool LoadCatalogue(CatalogueKind kind);
    bool LoadHoldsCatalogue() const { return m_holdsCatalogue; }
    // Stops any load and empties the listing and the facets. True when that stopped a
    // load before its end (which frees the catalogue).
    bool ClearCatalogue();
    // Loads the patch list at path (the plain copy of the Windows patch list when empty),
    // plain or scrambled. True when it stopped a load before its end (catalogue freed).
    bool LoadImport(const QString& path);
    // The "Download Patches" listing: every package found complete in the package tree.
    void ListDownloaded();

    // The listing again from the committed catalogue, for the filter.
    void Filter(CatalogueKind browsed, const PatchFilter& filter);
    // The listing for a search text: one or two characters leave it as it is.
    void Search(CatalogueKind browsed, const PatchFilter& filter, const QString& text);

    // Whether a load builds the search index when it hands its catalogue over (on by
    // default), so that the first keystroke after it does not. A caller that lists a
    // catalogue once, unfiltered, has no use for it.
    void SetPrepareSearchIndex(bool prepare) { m_prepareSearchIndex = prepare; }

    // The start-up fetch of the size list and the databases, on a worker; its reports end
    // with DatabaseFetchEnded. StopFetch ends it at once, reporting nothing more: every
    // file that had not arrived keeps its old copy.
    void FetchDatabases();
    void StopFetch();

    // The packages of the patches with these ids, in this order: listed now, or left out
    // of the listing because they are complete in the package tree already (`present`).
    // An id asked twice comes once; one the catalogue does not have is left out.
    struct Chosen
    {
        PackageRecord package;
        bool present = false;
    };
    std::vector<Chosen> Packages(const std::vector<PatchId>& ids) const;
    // What a run of Download(ids) would do: its packages, what they come to, and whether
    // that fits where the tree lives.
    RunPlan Plan(const std::vector<PatchId>& ids) const;
    // Downloads the packages of Packages(ids), in this order.
    void Download(const std::vector<PatchId>& ids);
    // What moving the listed packages of these ids to the trash would take out of the tree.
    PrunePlan PlanTrash(const std::vector<PatchId>& ids) const;
    // Moves them to a new dated folder of the trash on a worker, as prune does (the
    // manifest and SHA256SUMS first, signed when a key is set, and a history line), and
    // forgets them, so that no listing shows them again; reports PackagesTrashed.
    void Trash(const std::vector<PatchId>& ids);
    bool TrashRunning() const { return m_trashRunning; }
    void WaitForTrash();
    void Pause();
    void Resume();
    bool Paused() const { return m_pauseGate.IsPaused(); }
    // Stops every worker and deletes the plain copies; removeEmptyPlainFolder also
    // removes the plain-copy folder when nothing else is left in it.
    void ShutDown(bool removeEmptyPlainFolder);

    QString HelpArticleAddress() const;
    // The catalogue loaded last (Windows before any): where a run's packages go.
    CatalogueKind Catalogue() const { return m_catalogueKind; }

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
    // Deliver the workers' events until a catalogue load, a download run or the
    // downloaded listing ends.
    void WaitForLoad();
    void WaitForDownload();
    void WaitForListing();
    // Delivers the events that have arrived.
    void DeliverEvents() { m_events.Deliver(); }

    const Settings& settings() const { return m_settings; }

private:
    // Passes every report on to the observer's thread, keeping the rows it is given.
    class Relay;
    // A worker thread and the ticket its events carry.
    struct Worker
    {
        std::jthread thread;
        std::uint64_t ticket = 0;
    };

    template <typename Body> void Start(Worker& worker, Body body);
    void Stop(Worker& worker);
    void Wait(Worker& worker);
    void StopAllWorkers();
    bool ResetCatalogue();
    void ReleaseCatalogue() { m_holdsCatalogue = false; }
    void DeletePlainCopies();
    bool MergeLoad(const std::stop_token& stop, PatchCatalogue&& loaded,
                   PatchCatalogue::OsVersionsPatches patches);
    // Builds the search index of the committed catalogue unless it is current.
    void PrepareSearchIndex();
    template <typename Load>
    void RunLoad(const std::stop_token& stop, CatalogueKind kind, bool holdsMode, Load load);
    void LoadFromDbThread(std::stop_token stop);
    void ThirdPartyThread(std::stop_token stop);
    void ImportThread(std::stop_token stop, const QString& chosenPath);
    void FetchThread(std::stop_token stop);
    void DownloadThread(std::stop_token stop, std::vector<PackageRecord> packages);
    void TrashThread(std::vector<PackageRecord> packages);
    void BulkListThread(std::stop_token stop);
    void ListDownloadedPatches(std::stop_token stop);
    void ShowRows(const NumberedRows& rows);
    // A loader is filling the list: a refill or a search would mix its rows in.
    bool ListBeingLoaded() const;
    template <typename Use> decltype(auto) WithSearchIndex(Use use);

    Settings m_settings;
    // Made on the owner thread: it delivers the events there.
    EventQueue m_events;
    std::unique_ptr<Relay> m_relay;
    PauseGate m_pauseGate;
    ShownRows m_shown;

    mutable CatalogueLock m_catalogueMutex;
    PatchCatalogue m_catalogue;

    CatalogueKind m_catalogueKind = CatalogueKind::Windows;
    std::atomic<bool> m_holdsCatalogue = false;
    std::atomic<bool> m_loadRunning = false;
    std::atomic<bool> m_bulkRunning = false;
    std::atomic<bool> m_trashRunning = false;
    // Taken inside the catalogue lock: a loader thread may put a new index in place.
    std::mutex m_searchIndexMutex;
    std::atomic<bool> m_prepareSearchIndex = true;
    std::unique_ptr<CatalogueSearchIndex> m_searchIndex;
    std::uint64_t m_searchIndexChanges = 0;
    std::atomic<LoadOutcome> m_lastOutcome = LoadOutcome::Completed;
    // Written by the download thread; read once it was joined.
    WalkSummary m_lastWalk;

    Worker m_hLoadThread;
    Worker m_hThirdPartyThread;
    Worker m_hDownloadThread;
    Worker m_hBulkThread;
    Worker m_hFetchThread;
    Worker m_hTrashThread;
};

} // namespace patchwell
