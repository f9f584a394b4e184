/*
 * Runs the engine's long work on worker threads and passes their reports to one observer on the
 * owner thread. A verb stops or waits for the worker it replaces, sets the state flags and starts
 * a thread under a new ticket. Loaders fill a catalogue of their own and hand it to MergeLoad,
 * which commits it under m_catalogueMutex; the relay updates m_shown and queues each event. Filter
 * and Search list again from the committed catalogue, and Packages turns chosen ids into the
 * records that planning, download and trash work on. Where both locks are needed, m_catalogueMutex
 * is taken before m_searchIndexMutex.
 */
#include "engine/PatchEngine.h"

#include "platform/FreeSpace.h"
#include "platform/Saturating.h"

#include "catalogue/ImportLoader.h"
#include "catalogue/OsPatchLoader.h"
#include "catalogue/ThirdPartyLoader.h"
#include "engine/BulkListing.h"
#include "engine/RunLog.h"
#include "model/Manifest.h"
#include "model/PackageTree.h"
#include "transfer/DatabaseFetch.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>

#include <unordered_map>
#include <unordered_set>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr auto kHelpArticlePath = u"/article/215-how-to-use-offline-patch-management-tool";

} // namespace

// Stands in for the observer wherever a worker or the engine reports something. Row changes are
// applied to m_shown on the calling thread, before their event is queued, so m_shown can be ahead
// of what the observer has been told but not behind it.
class PatchEngine::Relay final : public EngineObserver
{
public:
    Relay(EngineObserver& target, EventQueue& events, ShownRows& shown)
        : m_target(target), m_events(events), m_shown(shown)
    {}

    void LoadStarted(CatalogueKind kind) override
    {
        Post([=](EngineObserver& to) { to.LoadStarted(kind); });
    }
    void LoadEnded(CatalogueKind kind, LoadOutcome outcome) override
    {
        Post([=](EngineObserver& to) { to.LoadEnded(kind, outcome); });
    }
    void RowsReset() override
    {
        m_shown.Clear();
        Post([](EngineObserver& to) { to.RowsReset(); });
    }
    // The rows are stored for Packages first, then copied into the event, since the caller's
    // reference may be gone when the event is delivered. The other overrides that take references
    // copy them for the same reason.
    void RowsAdded(const NumberedRows& rows) override
    {
        m_shown.Append(rows);
        Post([rows](EngineObserver& to) { to.RowsAdded(rows); });
    }
    void FacetsCleared() override
    {
        Post([](EngineObserver& to) { to.FacetsCleared(); });
    }
    void FacetsKnown(const Facets& facets) override
    {
        Post([facets](EngineObserver& to) { to.FacetsKnown(facets); });
    }
    void ProblemFound(const LoadProblem& problem) override
    {
        Post([problem](EngineObserver& to) { to.ProblemFound(problem); });
    }
    void TransferStarted(std::int64_t expectedSize) override
    {
        Post([=](EngineObserver& to) { to.TransferStarted(expectedSize); });
    }
    void TransferProgress(std::int64_t received, std::int64_t expectedSize) override
    {
        Post([=](EngineObserver& to) { to.TransferProgress(received, expectedSize); });
    }
    void TransferFailed(const TransferFailure& failure) override
    {
        Post([failure](EngineObserver& to) { to.TransferFailed(failure); });
    }
    void TransferEnded() override
    {
        Post([](EngineObserver& to) { to.TransferEnded(); });
    }
    void DownloadStarted() override
    {
        Post([](EngineObserver& to) { to.DownloadStarted(); });
    }
    void PackageStarted(const PatchId& id, const PackageRow& row) override
    {
        Post([id, row](EngineObserver& to) { to.PackageStarted(id, row); });
    }
    void PackageEnded(const PackageEnd& end) override
    {
        Post([end](EngineObserver& to) { to.PackageEnded(end); });
    }
    void DownloadEnded(const WalkSummary& summary) override
    {
        Post([summary](EngineObserver& to) { to.DownloadEnded(summary); });
    }
    void DatabaseFetchProgress(const FetchProgress& progress) override
    {
        Post([progress](EngineObserver& to) { to.DatabaseFetchProgress(progress); });
    }
    void DatabaseFetched(const QString& file, const DownloadOutcome& outcome) override
    {
        Post([file, outcome](EngineObserver& to) { to.DatabaseFetched(file, outcome); });
    }
    void DatabaseFetchEnded(int failed) override
    {
        Post([failed](EngineObserver& to) { to.DatabaseFetchEnded(failed); });
    }
    void PackagesTrashed(const TrashOutcome& outcome) override
    {
        Post([outcome](EngineObserver& to) { to.PackagesTrashed(outcome); });
    }

private:
    // Wraps the call so that m_target is reached when the queue delivers the event, not here. The
    // wrapper holds `this`, so the relay has to be alive whenever events are delivered.
    template <typename Event> void Post(Event event)
    {
        m_events.Post([this, event = std::move(event)] { event(m_target); });
    }

    EngineObserver& m_target;
    EventQueue& m_events;
    ShownRows& m_shown;
};

// The relay is given m_shown before that member is constructed, which works because its
// constructor just binds the reference. Reports may start once the engine is fully built.
PatchEngine::PatchEngine(Settings settings, EngineObserver& observer, Delivery delivery)
    : m_settings(std::move(settings)), m_events(delivery == Delivery::EventLoop),
      m_relay(std::make_unique<Relay>(observer, m_events, m_shown))
{}

// Ends the workers while the members they use (settings, relay, catalogue, locks) still exist.
PatchEngine::~PatchEngine()
{
    StopAllWorkers();
}

// Stops what the slot still runs, so a slot has at most one thread. The ticket is set before the
// thread is made because the thread's lambda takes its own copy of it. The lambda is mutable so
// that a body can move its captured packages out.
template <typename Body> void PatchEngine::Start(Worker& worker, Body body)
{
    Stop(worker);
    worker.ticket = m_events.NewTicket();
    worker.thread = std::jthread(
        [this, ticket = worker.ticket, body = std::move(body)](std::stop_token stop) mutable {
            m_events.RunAsWorker(ticket, [&] { body(stop); });
        });
}

// Does nothing for a slot that was not started or was joined already. After it returns the worker
// can change neither the catalogue nor the flags, so callers reset those afterwards. Do not call
// it with m_catalogueMutex held: a worker waiting for that lock in MergeLoad would keep the join
// from returning.
void PatchEngine::Stop(Worker& worker)
{
    if (!worker.thread.joinable())
        return;
    // The worker waits for no one, so the join is short; what it reported and was not
    // delivered yet is dropped, as a stopped worker changes nothing on the screen.
    m_events.Drop(worker.ticket);
    worker.thread.request_stop();
    worker.thread.join();
}

// Unlike Stop, lets the work finish and its events reach the observer. The join comes after
// WaitFor, which delivers events meanwhile; joining first would hold them back until the work was
// over.
void PatchEngine::Wait(Worker& worker)
{
    if (!worker.thread.joinable())
        return;
    m_events.WaitFor(worker.ticket);
    worker.thread.join();
}

void PatchEngine::StopAllWorkers()
{
    for (Worker* worker : {&m_hThirdPartyThread, &m_hLoadThread, &m_hDownloadThread, &m_hBulkThread,
                           &m_hFetchThread, &m_hTrashThread})
        Stop(*worker);
}

// Ends the loads and the listing, then empties the rows and facets. Returns whether one of them
// was cut short, so that the caller can free the catalogue, which a stopped load does not do
// itself.
bool PatchEngine::ResetCatalogue()
{
    // Read before the stops: a worker clears its own flag on the way out, even when stopped, so
    // afterwards the flags would say that nothing was interrupted.
    const bool interrupted = m_loadRunning || m_bulkRunning;
    Stop(m_hThirdPartyThread);
    Stop(m_hLoadThread);
    Stop(m_hBulkThread);
    m_loadRunning = false;
    m_bulkRunning = false;

    m_relay->RowsReset();
    {
        // Taken after the workers were joined. The names and the listed rows go;
        // m_downloadedPatches stays, so emptying the list does not forget which packages were
        // found on disk.
        std::lock_guard lock(m_catalogueMutex);
        m_catalogue.m_osVersionNames.clear();
        m_catalogue.m_listed.clear();
    }
    m_relay->FacetsCleared();
    return interrupted;
}

bool PatchEngine::LoadCatalogue(CatalogueKind kind)
{
    if (kind != CatalogueKind::Windows && kind != CatalogueKind::ThirdParty)
        return false;
    if (m_holdsCatalogue)
        return false;
    // Taken before ResetCatalogue, whose reports can reach the observer at once on the owner
    // thread: a LoadCatalogue called from there is refused. The result of ResetCatalogue is not
    // used, because the catalogue now belongs to the new load and must not be released.
    m_holdsCatalogue = true;
    m_catalogueKind = kind;
    ResetCatalogue();
    // Set after ResetCatalogue, which clears it, and before the thread starts, which clears it at
    // its end.
    m_loadRunning = true;
    if (kind == CatalogueKind::Windows)
        Start(m_hLoadThread, [this](std::stop_token stop) { LoadFromDbThread(stop); });
    else
        Start(m_hThirdPartyThread, [this](std::stop_token stop) { ThirdPartyThread(stop); });
    return true;
}

// Without an interruption there is nothing to release here: a load that ran to its end has given
// the catalogue back.
bool PatchEngine::ClearCatalogue()
{
    const bool interrupted = ResetCatalogue();
    if (interrupted)
        ReleaseCatalogue();
    return interrupted;
}

bool PatchEngine::LoadImport(const QString& path)
{
    // A Windows or third-party load still at work is ended here and cannot free the
    // catalogue itself.
    const bool interrupted = ResetCatalogue();
    if (interrupted)
        ReleaseCatalogue();
    // The import sets m_loadRunning but not m_holdsCatalogue, so a LoadCatalogue during an import
    // is accepted and ends the import instead of being refused.
    m_catalogueKind = CatalogueKind::Imported;
    m_loadRunning = true;
    Start(m_hLoadThread, [this, path](std::stop_token stop) { ImportThread(stop, path); });
    return interrupted;
}

// The callback through which a loader commits its catalogue. False means that a stop came first
// and nothing was merged.
bool PatchEngine::MergeLoad(const std::stop_token& stop, PatchCatalogue&& loaded,
                            PatchCatalogue::OsVersionsPatches patches)
{
    {
        // The stop is checked with the lock held, directly before the merge. The index is prepared
        // after this block because PrepareSearchIndex takes the same lock again, shared, and would
        // wait for itself.
        std::lock_guard lock(m_catalogueMutex);
        if (stop.stop_requested())
            return false;
        m_catalogue.MergeWindowsLoad(std::move(loaded), patches);
    }
    if (m_prepareSearchIndex)
        PrepareSearchIndex();
    return true;
}

void PatchEngine::PrepareSearchIndex()
{
    // Built here, on the loader's thread, so that the first keystroke after a large load
    // does not pay for it. Readers may share the catalogue meanwhile; no one changes it.
    std::shared_lock lock(m_catalogueMutex);
    // Stays valid until the index is stored, as the shared lock held to the end of the function
    // keeps writers out. The index is therefore recorded under the change count it was built from.
    const std::uint64_t changes = m_catalogueMutex.Changes();
    {
        // Held for the check alone. The build below runs without it, and the lock is taken again
        // to put the finished index in place.
        std::lock_guard indexLock(m_searchIndexMutex);
        if (m_searchIndex && m_searchIndexChanges == changes)
            return;
    }
    auto index = std::make_unique<CatalogueSearchIndex>(m_catalogue);
    std::lock_guard indexLock(m_searchIndexMutex);
    m_searchIndex = std::move(index);
    m_searchIndexChanges = changes;
}

// Runs a loader and records how it ended. holdsMode says whether the load took the catalogue and
// so has to give it back when an exception ends it. The outcome starts as Failed, which is what
// stays when an import throws or a stopped load does.
template <typename Load>
void PatchEngine::RunLoad(const std::stop_token& stop, CatalogueKind kind, bool holdsMode,
                          Load load)
{
    LoadOutcome outcome = LoadOutcome::Failed;
    try {
        outcome = load();
    } catch (const std::exception&) {
        // Not even the loader could be set up (out of memory): a load that took the mode
        // gives it back.
        if (holdsMode && !stop.stop_requested()) {
            // The observer would otherwise wait for a LoadEnded that the loader could not send. If
            // queuing that report fails too, the catalogue is still released, so the next
            // LoadCatalogue is not refused.
            outcome = LoadOutcome::NotStarted;
            try {
                m_relay->LoadEnded(kind, outcome);
            } catch (const std::exception&) {
            }
            ReleaseCatalogue();
        }
    }
    m_lastOutcome = outcome;
    m_loadRunning = false;
}

// Replaces the OS-versions patches on commit, where the third-party and import loads keep them.
void PatchEngine::LoadFromDbThread(std::stop_token stop)
{
    RunLoad(stop, CatalogueKind::Windows, true, [&] {
        OsPatchLoader loader(
            m_settings, *m_relay, stop,
            [this, stop](PatchCatalogue&& loaded, LoadPurpose) {
                return MergeLoad(stop, std::move(loaded),
                                 PatchCatalogue::OsVersionsPatches::Replaced);
            },
            m_holdsCatalogue, &m_pauseGate);
        return loader.LoadOsPatchDatabase(LoadPurpose::ListCatalogue);
    });
}

void PatchEngine::ThirdPartyThread(std::stop_token stop)
{
    RunLoad(stop, CatalogueKind::ThirdParty, true, [&] {
        ThirdPartyLoader loader(
            m_settings, *m_relay, stop,
            [this, stop](PatchCatalogue&& loaded, LoadPurpose) {
                // Names replaced, rows and downloaded packages added, the OS-versions
                // patches left alone.
                return MergeLoad(stop, std::move(loaded), PatchCatalogue::OsVersionsPatches::Kept);
            },
            m_holdsCatalogue, &m_pauseGate);
        return loader.LoadThirdPartyCatalogue(LoadPurpose::ListCatalogue);
    });
}

// chosenPath refers to the copy captured by the thread's lambda, which lasts as long as this call.
// RunLoad gets false for holdsMode because LoadImport did not take the catalogue.
void PatchEngine::ImportThread(std::stop_token stop, const QString& chosenPath)
{
    // The import does not take the mode: when not even its loader can be set up (out of
    // memory), the list just stays empty.
    RunLoad(stop, CatalogueKind::Imported, false, [&] {
        ImportLoader loader(
            m_settings, *m_relay, stop,
            [this, stop](PatchCatalogue&& loaded) {
                return MergeLoad(stop, std::move(loaded), PatchCatalogue::OsVersionsPatches::Kept);
            },
            &m_pauseGate);
        return loader.Load(chosenPath);
    });
}

// At most one of the two slots has a thread, since starting a load or a listing stops both first.
// Wait returns at once for the other, so the order does not matter.
void PatchEngine::WaitForLoad()
{
    Wait(m_hLoadThread);
    Wait(m_hThirdPartyThread);
}

void PatchEngine::ListDownloaded()
{
    // An import load does not hold the mode, so it may still be filling the list: it ends
    // here, or both would fill it. A stopped load cannot give the mode back itself.
    const bool interrupted = m_loadRunning;
    Stop(m_hThirdPartyThread);
    Stop(m_hLoadThread);
    m_loadRunning = false;
    if (interrupted)
        ReleaseCatalogue();
    // An earlier listing that is still on its way out.
    Stop(m_hBulkThread);
    // Set once the old listing is joined, as that worker clears the flag when it ends.
    m_bulkRunning = true;
    Start(m_hBulkThread, [this](std::stop_token stop) { BulkListThread(stop); });
}

// Collects the packages found on disk from the third-party catalogue, then the Windows one, then
// the OS versions, and lists them at the end. Each stage is a step of its own, so one that throws
// does not cost the results of the others.
void PatchEngine::BulkListThread(std::stop_token stop)
{
    const auto commit = [this, stop](PatchCatalogue&& loaded, LoadPurpose) {
        // A copy: the OS-versions step goes on from the names this load found.
        return MergeLoad(stop, PatchCatalogue(loaded), PatchCatalogue::OsVersionsPatches::Kept);
    };
    // An exception ends the step it happens in; the run goes on with the next one.
    const auto step = [](const auto& run) {
        try {
            run();
        } catch (const std::exception&) {
        }
    };

    // A folder it cannot read would make packages on disk look missing: say so first.
    step([&] {
        if (const Error problem = PackageTree(m_settings.programFolder).UnreadableFolders())
            m_relay->ProblemFound(
                {LoadProblem::Kind::PackageFoldersUnreadable, {}, problem.Reason()});
    });
    step([&] {
        ThirdPartyLoader thirdParty(m_settings, *m_relay, stop, commit, m_holdsCatalogue,
                                    &m_pauseGate);
        thirdParty.LoadThirdPartyCatalogue(LoadPurpose::FindDownloaded);
    });
    // Declared outside the steps because three of them use the same loader: the OS-versions load
    // continues from it and the merge reads its catalogue. It is empty if constructing it threw,
    // and the later Windows steps are then skipped; if just the load threw, they still run.
    std::unique_ptr<OsPatchLoader> windows;
    step([&] {
        windows = std::make_unique<OsPatchLoader>(m_settings, *m_relay, stop, commit,
                                                  m_holdsCatalogue, &m_pauseGate);
        windows->LoadOsPatchDatabase(LoadPurpose::FindDownloaded);
    });
    if (windows && !stop.stop_requested()) {
        step([&] { windows->LoadOsVersionsDatabase(LoadPurpose::FindDownloaded); });
        step([&] {
            const PatchCatalogue& found = windows->Catalogue();
            // Same rule as in MergeLoad: the stop is checked under the lock. The names are
            // replaced, while try_emplace leaves packages already in the catalogue as they are and
            // adds the missing ones.
            std::lock_guard lock(m_catalogueMutex);
            if (stop.stop_requested())
                return;
            m_catalogue.m_osVersionNames = found.m_osVersionNames;
            for (const auto& [key, entry] : found.m_downloadedPatches)
                m_catalogue.m_downloadedPatches.try_emplace(key, entry);
        });
    }
    // Frees the loader and its own catalogue before the rows of the listing are built.
    windows.reset();
    if (!stop.stop_requested())
        step([&] { ListDownloadedPatches(stop); });
    m_bulkRunning = false;
}

// Takes its rows from the committed catalogue, so it lists what the earlier steps merged. Each
// report is preceded by a stop check, and LoadEnded is sent even if building the rows threw.
void PatchEngine::ListDownloadedPatches(std::stop_token stop)
{
    try {
        const NumberedRows rows = ReadCatalogue(DownloadedPatchNumberedRows);
        if (stop.stop_requested())
            return;
        // The loaders emptied the list at their start; a loader that ended before it got
        // there must not leave rows of an earlier mode under these.
        m_relay->RowsReset();
        if (!rows.IsEmpty() && !stop.stop_requested())
            m_relay->RowsAdded(rows);
    } catch (const std::exception&) {
        // Out of memory while listing: the listing still ends.
    }
    if (!stop.stop_requested())
        m_relay->LoadEnded(CatalogueKind::Downloaded, LoadOutcome::Completed);
}

void PatchEngine::WaitForListing()
{
    Wait(m_hBulkThread);
}

// Runs `use` on an index that matches the committed catalogue, building it first when there is
// none or the change count has moved on. Both locks are held while `use` runs, so it must not call
// anything that takes either, and its result must not point into the index.
template <typename Use> decltype(auto) PatchEngine::WithSearchIndex(Use use)
{
    std::shared_lock lock(m_catalogueMutex);
    std::lock_guard indexLock(m_searchIndexMutex);
    if (!m_searchIndex || m_searchIndexChanges != m_catalogueMutex.Changes()) {
        // The old index is freed before the new one is built, so the two are not in memory
        // together. If the build throws, the pointer is empty and the next call tries again.
        m_searchIndex.reset();
        m_searchIndex = std::make_unique<CatalogueSearchIndex>(m_catalogue);
        m_searchIndexChanges = m_catalogueMutex.Changes();
    }
    return use(std::as_const(*m_searchIndex));
}

bool PatchEngine::ListBeingLoaded() const
{
    return m_holdsCatalogue || m_loadRunning || m_bulkRunning;
}

void PatchEngine::ShowRows(const NumberedRows& rows)
{
    m_relay->RowsReset();
    if (!rows.IsEmpty())
        m_relay->RowsAdded(rows);
}

void PatchEngine::Filter(CatalogueKind browsed, const PatchFilter& filter)
{
    if (ListBeingLoaded())
        return;
    // The rows are complete before ShowRows runs, and both locks are released by then. Reports can
    // reach the observer at once, and it may read the catalogue from there.
    ShowRows(WithSearchIndex([&](const CatalogueSearchIndex& index) {
        return SelectionNumberedRows(index, browsed, filter);
    }));
}

void PatchEngine::Search(CatalogueKind browsed, const PatchFilter& filter, const QString& text)
{
    if (ListBeingLoaded())
        return;
    const auto rows = WithSearchIndex([&](const CatalogueSearchIndex& index) {
        return SearchNumberedRows(index, browsed, filter, text);
    });
    // No result means that the text asks for no new listing, so the rows shown stay. A search that
    // finds nothing does give a result, an empty one, and clears them.
    if (rows)
        ShowRows(*rows);
}

void PatchEngine::Pause()
{
    m_pauseGate.Pause();
}

void PatchEngine::Resume()
{
    m_pauseGate.Resume();
}

void PatchEngine::DeletePlainCopies()
{
    // The qualified name selects the free function; inside the class the member of the same name
    // hides it.
    patchwell::DeletePlainCopies(m_settings);
}

// The workers are joined before the files go, so none is at work on the plain copies while they
// are deleted, and the folder is tried last, once they are out of it.
void PatchEngine::ShutDown(bool removeEmptyPlainFolder)
{
    StopAllWorkers();
    DeletePlainCopies();
    // Succeeds only when nothing else is left in it.
    if (removeEmptyPlainFolder)
        QDir().rmdir(m_settings.plainFolder);
}

QString PatchEngine::HelpArticleAddress() const
{
    // The path begins with a slash, so docsHost is expected without one at its end.
    return u"https://"_s + m_settings.docsHost + QString::fromUtf16(kHelpArticlePath);
}

void PatchEngine::FetchDatabases()
{
    Start(m_hFetchThread, [this](std::stop_token stop) { FetchThread(stop); });
}

void PatchEngine::StopFetch()
{
    Stop(m_hFetchThread);
}

void PatchEngine::FetchThread(std::stop_token stop)
{
    DownloadContext context(*m_relay, TransferOptions::FromSettings(m_settings));
    context.stop = stop;
    try {
        RunStartupFetch(m_settings, context);
    } catch (const std::exception&) {
        // Out of memory: whoever waits for the fetch's end still hears of it.
        if (!stop.stop_requested()) {
            try {
                // Counts every database file as failed, since after the exception it is not known
                // here which ones arrived.
                m_relay->DatabaseFetchEnded(static_cast<int>(DatabaseFiles().size()));
            } catch (const std::exception&) {
            }
        }
    }
}

void PatchEngine::Download(const std::vector<PatchId>& ids)
{
    // A run still here has given the controls back and is only on its way out.
    Stop(m_hDownloadThread);
    std::vector<PackageRecord> packages;
    // Resolved on the calling thread and moved into the worker, so later changes to the listing do
    // not alter a run that has started.
    for (Chosen& chosen : Packages(ids))
        packages.push_back(std::move(chosen.package));
    Start(m_hDownloadThread, [this, packages = std::move(packages)](std::stop_token stop) mutable {
        DownloadThread(stop, std::move(packages));
    });
}

// Keeps two sets of totals: the run* ones cover all chosen packages, the others those not yet in
// the tree. With sizes 500 (present), 300 and 0 (both absent), runKnownBytes is 800 and
// runUnknownSizes 1, while toFetch is 2, knownBytes 300 and unknownSizes 1. A size of zero or less
// counts as unknown.
RunPlan PatchEngine::Plan(const std::vector<PatchId>& ids) const
{
    RunPlan plan;
    for (Chosen& chosen : Packages(ids)) {
        const std::int64_t size = std::max<std::int64_t>(chosen.package.size, 0);
        if (size > 0)
            plan.runKnownBytes = SaturatingAdd(plan.runKnownBytes, size);
        else
            ++plan.runUnknownSizes;
        if (!chosen.present) {
            ++plan.toFetch;
            if (size > 0)
                plan.knownBytes = SaturatingAdd(plan.knownBytes, size);
            else
                ++plan.unknownSizes;
        }
        plan.packages.push_back({std::move(chosen.package), chosen.present});
    }
    plan.IndexSizes();
    plan.freeBytes = FreeBytes(PackageTree::RootOf(m_settings.programFolder));
    return plan;
}

// Looks the ids up among the shown rows first and turns to the catalogue for the rest. For ids A,
// B, A with A shown and B found just in the catalogue, the result is A with present false, then B
// with present true; the second A is skipped.
std::vector<PatchEngine::Chosen> PatchEngine::Packages(const std::vector<PatchId>& ids) const
{
    std::vector<Chosen> chosen;
    for (PackageRecord& package : m_shown.Packages(ids))
        chosen.push_back({std::move(package), false});
    // As many records as ids means that none is left to look up, which spares reading the
    // catalogue. A missing or repeated id makes the numbers differ.
    if (chosen.size() == ids.size())
        return chosen;
    // What the listing leaves out as downloaded is still in the catalogue.
    const NumberedRows downloaded = ReadCatalogue(DownloadedPatchNumberedRows);
    std::unordered_map<PatchId, PackageRecord> present;
    for (qsizetype row = 0; row < downloaded.RowCount(); ++row) {
        PackageRecord package = downloaded.Record(row);
        present.try_emplace(package.id, std::move(package));
    }
    std::unordered_map<PatchId, std::size_t> listed;
    for (std::size_t i = 0; i < chosen.size(); ++i)
        listed.emplace(chosen[i].package.id, i);
    std::vector<Chosen> ordered;
    std::unordered_set<PatchId> seen;
    for (const PatchId& id : ids) {
        // Besides dropping repeats, this keeps a record from being used twice, as the first use
        // moves it out of `chosen`.
        if (!seen.insert(id).second)
            continue;
        if (const auto found = listed.find(id); found != listed.end())
            ordered.push_back(std::move(chosen[found->second]));
        else if (const auto stored = present.find(id); stored != present.end())
            ordered.push_back({stored->second, true});
    }
    return ordered;
}

// m_lastWalk is written without a lock, so it may be read once the worker was joined, for example
// after WaitForDownload.
void PatchEngine::DownloadThread(std::stop_token stop, std::vector<PackageRecord> packages)
{
    DownloadContext context(*m_relay, TransferOptions::FromSettings(m_settings));
    context.pauseGate = &m_pauseGate;
    context.stop = stop;
    const PackageTree tree(m_settings.programFolder);
    try {
        m_lastWalk = DownloadPackages(context, tree, packages, m_settings.parallelDownloads);
    } catch (const std::exception&) {
        // Out of memory: the run ends, and the controls come back for the next one.
        m_lastWalk = WalkSummary();
        if (!stop.stop_requested()) {
            try {
                m_relay->DownloadEnded(m_lastWalk);
            } catch (const std::exception&) {
            }
        }
    }
}

void PatchEngine::WaitForDownload()
{
    Wait(m_hDownloadThread);
}

namespace {

std::vector<PackageRecord> RecordsOf(std::vector<PatchEngine::Chosen> chosen)
{
    std::vector<PackageRecord> records;
    for (PatchEngine::Chosen& package : chosen)
        records.push_back(std::move(package.package));
    return records;
}

} // namespace

// Plans on the calling thread. TrashThread plans again when it runs, so the tree as it is then
// decides what is moved.
PrunePlan PatchEngine::PlanTrash(const std::vector<PatchId>& ids) const
{
    return PackageTree(m_settings.programFolder).PlanRemoval(RecordsOf(Packages(ids)));
}

void PatchEngine::Trash(const std::vector<PatchId>& ids)
{
    std::vector<PackageRecord> packages = RecordsOf(Packages(ids));
    // Waits where the other verbs stop, so the report of an earlier trash run is delivered and not
    // dropped. The flag is set after that, because the earlier worker clears it at its end.
    Wait(m_hTrashThread);
    m_trashRunning = true;
    // Not stopped half-way: a stop waits for the files to be where the manifest says.
    Start(m_hTrashThread, [this, packages = std::move(packages)](std::stop_token) mutable {
        TrashThread(std::move(packages));
    });
}

// Moves the planned files, then looks at the tree again to see what really went. The report, the
// history line and the catalogue all follow that second look, so a removal that failed part-way is
// still described as it happened.
void PatchEngine::TrashThread(std::vector<PackageRecord> packages)
{
    TrashOutcome outcome;
    try {
        const PackageTree tree(m_settings.programFolder);
        const PrunePlan plan = tree.PlanRemoval(packages);
        RunLog log(u"prune"_s);
        log.SetCatalogues({CatalogueWord(CatalogueKind::Downloaded)});
        bool ok = true;
        QStringList moved;
        if (!plan.remove.empty()) {
            outcome.trashFolder = tree.NewTrashFolder(QDateTime::currentDateTimeUtc());
            const PackageTree::Removal removal =
                tree.RemoveAndSign(plan.remove, outcome.trashFolder, m_settings.signingKey);
            if (removal.removal) {
                outcome.problem = removal.removal.Reason();
                log.AddFailure(u"prune"_s, outcome.problem);
                ok = false;
            }
            // Signing can fail although the files were moved, so its reason is added on a new line
            // after that of the removal, if there is one.
            if (removal.signing) {
                const QString why = removal.signing.Reason();
                log.AddFailure(u"SHA256SUMS.sig"_s, why);
                outcome.problem += (outcome.problem.isEmpty() ? u""_s : u"\n"_s) + why;
                ok = false;
            }
            // With three files planned and one still in place, moved is 2 and bytes is the sum of
            // those two. If none went, the trash folder's name is cleared, so the report does not
            // point to it.
            for (const TreeFile& file : plan.remove) {
                // Size 0: only whether a regular file is still there, nothing read.
                if (tree.CheckFile(tree.Root() + u'/' + file.path, 0) == Wholeness::Absent) {
                    moved.append(file.path);
                    outcome.bytes += file.size;
                }
            }
            outcome.moved = static_cast<int>(moved.size());
            if (moved.isEmpty())
                outcome.trashFolder.clear();
        }
        // Every chosen package no longer in the tree leaves the listing, and the catalogue
        // that would list it again; one still there says why it stayed.
        QSet<QString> gone;
        QSet<QString> stayed;
        for (const PackageRecord& package : packages) {
            const PackageTarget target = tree.Target(package);
            if (target.kind != PackageTargetKind::Ready)
                continue;
            const Wholeness found = tree.CheckFile(target.filePath, 0);
            // Several packages may share a target file. Each of them is reported as removed when
            // the file is gone, but a file that stayed is logged once, however many packages use
            // it.
            if (found == Wholeness::Absent) {
                outcome.removed.push_back(package.id);
                gone.insert(target.filePath);
                continue;
            }
            const QString path = tree.RelativePath(target.filePath).value_or(target.filePath);
            if (stayed.contains(path))
                continue;
            stayed.insert(path);
            const QString why = found == Wholeness::Foreign
                                    ? u"another account's file, left where it is"_s
                                    : u"not moved"_s;
            log.AddFailure(path, why);
            outcome.stayed.emplace_back(path, why);
            ok = false;
        }
        // A run that had nothing to move and left nothing behind writes no history line.
        if (!plan.remove.empty() || !outcome.stayed.empty()) {
            log.SetPruned(moved, outcome.bytes, outcome.trashFolder);
            if (const Error historyProblem = log.Write(m_settings, ok))
                outcome.problem +=
                    (outcome.problem.isEmpty() ? u""_s : u"\n"_s) + historyProblem.Reason();
        }
        {
            std::lock_guard lock(m_catalogueMutex);
            // Matches by file and not by id, so catalogue entries of other patches whose package
            // was the same file are forgotten too.
            std::erase_if(m_catalogue.m_downloadedPatches, [&](const auto& item) {
                const PackageTarget target = tree.Target(PackageOf(item.second));
                return target.kind == PackageTargetKind::Ready && gone.contains(target.filePath);
            });
        }
        m_shown.Remove(outcome.removed);
    } catch (const std::exception&) {
        // Out of memory: the controls still come back.
        outcome.problem = u"out of memory"_s;
    }
    // Cleared before the report is queued, so an observer that asks TrashRunning while handling it
    // gets false. It is outside the try block, so an exception above does not leave it set.
    m_trashRunning = false;
    try {
        m_relay->PackagesTrashed(outcome);
    } catch (const std::exception&) {
    }
}

void PatchEngine::WaitForTrash()
{
    Wait(m_hTrashThread);
}

} // namespace patchwell
