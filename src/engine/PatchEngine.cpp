#include "engine/PatchEngine.h"

#include "catalogue/ImportLoader.h"
#include "catalogue/OsPatchLoader.h"
#include "catalogue/ThirdPartyLoader.h"
#include "engine/BulkListing.h"
#include "transfer/DatabaseFetch.h"
#include "transfer/PackageTree.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr auto kHelpArticlePath = u"/article/215-how-to-use-offline-patch-management-tool";

} // namespace

class PatchEngine::Relay final : public EngineObserver
{
public:
    Relay(EngineObserver& target, ShownRows& shown) : m_target(target), m_shown(shown) {}

    void LoadStarted(CatalogueKind kind) override { m_target.LoadStarted(kind); }
    void LoadEnded(CatalogueKind kind, LoadOutcome outcome) override
    {
        m_target.LoadEnded(kind, outcome);
    }
    void RowsReset() override
    {
        m_shown.Clear();
        m_target.RowsReset();
    }
    void RowsAppended(const std::vector<QStringList>& rows) override
    {
        m_shown.Append(rows);
        m_target.RowsAppended(rows);
    }
    void NumberedRowsAppended(const NumberedRows& rows) override
    {
        m_shown.Append(rows);
        m_target.NumberedRowsAppended(rows);
    }
    void SelectionCleared() override { m_target.SelectionCleared(); }
    void VersionNamesKnown(const QStringList& names, bool bitChoices) override
    {
        m_target.VersionNamesKnown(names, bitChoices);
    }
    void DownloadStarted() override { m_target.DownloadStarted(); }
    void StatusText(const QString& text) override { m_target.StatusText(text); }
    void PackageStarted(int serial) override { m_target.PackageStarted(serial); }
    void PackageEnded(int serial, RowMark mark, const QString& reason) override
    {
        m_target.PackageEnded(serial, mark, reason);
    }
    void DownloadEnded(const WalkSummary& summary) override { m_target.DownloadEnded(summary); }
    void TransferStarted(std::int64_t expectedSize) override
    {
        m_target.TransferStarted(expectedSize);
    }
    void TransferProgress(std::int64_t received, std::int64_t expectedSize) override
    {
        m_target.TransferProgress(received, expectedSize);
    }
    void TransferFailed() override { m_target.TransferFailed(); }
    void TransferEnded() override { m_target.TransferEnded(); }
    MessageAnswer Message(const QString& text, MessageIcon icon, MessageButtons buttons) override
    {
        return m_target.Message(text, icon, buttons);
    }

private:
    EngineObserver& m_target;
    ShownRows& m_shown;
};

PatchEngine::PatchEngine(Settings settings, EngineObserver& observer, StopWorker stopWorker)
    : m_settings(std::move(settings)), m_relay(std::make_unique<Relay>(observer, m_shown)),
      m_stopWorker(std::move(stopWorker))
{}

PatchEngine::~PatchEngine()
{
    StopAllWorkers();
}

void PatchEngine::Stop(std::jthread& worker)
{
    if (!worker.joinable())
        return;
    if (m_stopWorker) {
        m_stopWorker(worker);
    } else {
        worker.request_stop();
        worker.join();
    }
}

void PatchEngine::StopAllWorkers()
{
    for (std::jthread* worker :
         {&m_hThirdPartyThread, &m_hLoadThread, &m_hDownloadThread, &m_hBulkThread})
        Stop(*worker);
}

bool PatchEngine::ResetCatalogue()
{
    const bool interrupted = m_loadRunning || m_bulkRunning;
    Stop(m_hThirdPartyThread);
    Stop(m_hLoadThread);
    Stop(m_hBulkThread);
    m_loadRunning = false;
    m_bulkRunning = false;

    m_relay->RowsReset();
    {
        std::lock_guard lock(m_catalogueMutex);
        m_catalogue.m_osVersionNames.clear();
        m_catalogue.m_listed.clear();
    }
    m_relay->SelectionCleared();
    return interrupted;
}

bool PatchEngine::LoadWindows()
{
    if (m_modeChosen)
        return false;
    m_modeChosen = true;
    m_catalogueMode = 0;
    ResetCatalogue();
    m_loadRunning = true;
    m_hLoadThread = std::jthread([this](std::stop_token stop) { LoadFromDbThread(stop); });
    return true;
}

bool PatchEngine::LoadThirdParty()
{
    if (m_modeChosen)
        return false;
    m_modeChosen = true;
    m_catalogueMode = 1;
    ResetCatalogue();
    m_loadRunning = true;
    m_hThirdPartyThread = std::jthread([this](std::stop_token stop) { ThirdPartyThread(stop); });
    return true;
}

bool PatchEngine::ChooseImport()
{
    m_catalogueMode = 0;
    const bool interrupted = ResetCatalogue();
    if (interrupted)
        ReleaseMode();
    return interrupted;
}

bool PatchEngine::LoadImport(const QString& path)
{
    // A "Load From DB" or "Third Party" load that showed the strip again is ended here
    // and cannot give the mode back itself.
    const bool interrupted = ResetCatalogue();
    if (interrupted)
        ReleaseMode();
    m_loadRunning = true;
    m_hLoadThread = std::jthread([this, path](std::stop_token stop) { ImportThread(stop, path); });
    return interrupted;
}

bool PatchEngine::MergeLoad(const std::stop_token& stop, PatchCatalogue&& loaded, bool bulk)
{
    {
        std::lock_guard lock(m_catalogueMutex);
        if (stop.stop_requested())
            return false;
        m_catalogue.MergeWindowsLoad(std::move(loaded), bulk);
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
    const std::uint64_t changes = m_catalogueMutex.Changes();
    {
        std::lock_guard indexLock(m_searchIndexMutex);
        if (m_searchIndex && m_searchIndexChanges == changes)
            return;
    }
    auto index = std::make_unique<CatalogueSearchIndex>(m_catalogue);
    std::lock_guard indexLock(m_searchIndexMutex);
    m_searchIndex = std::move(index);
    m_searchIndexChanges = changes;
}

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
            outcome = LoadOutcome::NotStarted;
            try {
                m_relay->LoadEnded(kind, outcome);
            } catch (const std::exception&) {
            }
            ReleaseMode();
        }
    }
    m_lastOutcome = outcome;
    m_loadRunning = false;
}

void PatchEngine::LoadFromDbThread(std::stop_token stop)
{
    RunLoad(stop, CatalogueKind::Windows, true, [&] {
        OsPatchLoader loader(
            m_settings, *m_relay, stop,
            [this, stop](PatchCatalogue&& loaded, bool bulk) {
                return MergeLoad(stop, std::move(loaded), bulk);
            },
            m_modeChosen, &m_pauseGate);
        return loader.LoadOsPatchDatabase(false);
    });
}

void PatchEngine::ThirdPartyThread(std::stop_token stop)
{
    RunLoad(stop, CatalogueKind::ThirdParty, true, [&] {
        ThirdPartyLoader loader(
            m_settings, *m_relay, stop,
            [this, stop](PatchCatalogue&& loaded, bool) {
                // Names replaced, rows and downloaded packages added, the OS-versions
                // patches left alone: the hand-over of a bulk Windows load does just that.
                return MergeLoad(stop, std::move(loaded), true);
            },
            m_modeChosen, &m_pauseGate);
        return loader.LoadThirdPartyCatalogue(false);
    });
}

void PatchEngine::ImportThread(std::stop_token stop, const QString& chosenPath)
{
    // The import does not take the mode: when not even its loader can be set up (out of
    // memory), the list just stays empty.
    RunLoad(stop, CatalogueKind::Imported, false, [&] {
        ImportLoader loader(
            m_settings, *m_relay, stop,
            [this, stop](PatchCatalogue&& loaded) {
                return MergeLoad(stop, std::move(loaded), true);
            },
            &m_pauseGate);
        return loader.Load(chosenPath);
    });
}

void PatchEngine::WaitForLoad()
{
    if (m_hLoadThread.joinable())
        m_hLoadThread.join();
    if (m_hThirdPartyThread.joinable())
        m_hThirdPartyThread.join();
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
        ReleaseMode();
    // An earlier run that is still giving the mode back.
    Stop(m_hBulkThread);
    m_bulkRunning = true;
    m_hBulkThread = std::jthread([this](std::stop_token stop) { BulkListThread(stop); });
}

void PatchEngine::BulkListThread(std::stop_token stop)
{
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

    // A folder it cannot read would make packages on disk look missing: say so first.
    step([&] {
        if (const auto problem = UnreadablePackageFolders(m_settings.programFolder))
            m_relay->Message(*problem, MessageIcon::Error, MessageButtons::Ok);
    });
    step([&] {
        ThirdPartyLoader thirdParty(m_settings, *m_relay, stop, commit, m_modeChosen, &m_pauseGate);
        thirdParty.LoadThirdPartyCatalogue(true);
    });
    std::unique_ptr<OsPatchLoader> windows;
    step([&] {
        windows = std::make_unique<OsPatchLoader>(m_settings, *m_relay, stop, commit, m_modeChosen,
                                                  &m_pauseGate);
        windows->LoadOsPatchDatabase(true);
    });
    if (windows && !stop.stop_requested()) {
        step([&] { windows->LoadOsVersionsDatabase(true); });
        step([&] {
            const PatchCatalogue& found = windows->Catalogue();
            std::lock_guard lock(m_catalogueMutex);
            if (stop.stop_requested())
                return;
            m_catalogue.m_osVersionNames = found.m_osVersionNames;
            for (const auto& [url, entry] : found.m_downloadedPatches)
                m_catalogue.m_downloadedPatches.try_emplace(url, entry);
        });
    }
    windows.reset();
    if (!stop.stop_requested())
        step([&] { ListDownloadedPatches(stop); });
    m_bulkRunning = false;
}

void PatchEngine::ListDownloadedPatches(std::stop_token stop)
{
    try {
        const std::vector<QStringList> rows = ReadCatalogue(DownloadedPatchRows);
        if (stop.stop_requested())
            return;
        // The loaders emptied the list at their start; a loader that ended before it got
        // there must not leave rows of an earlier mode under these.
        m_relay->RowsReset();
        if (!rows.empty() && !stop.stop_requested())
            m_relay->RowsAppended(rows);
    } catch (const std::exception&) {
        // Out of memory while listing: the listing still ends.
    }
    if (!stop.stop_requested())
        m_relay->LoadEnded(CatalogueKind::Downloaded, LoadOutcome::Completed);
}

void PatchEngine::WaitForListing()
{
    if (m_hBulkThread.joinable())
        m_hBulkThread.join();
}

template <typename Use> decltype(auto) PatchEngine::WithSearchIndex(Use use)
{
    std::shared_lock lock(m_catalogueMutex);
    std::lock_guard indexLock(m_searchIndexMutex);
    if (!m_searchIndex || m_searchIndexChanges != m_catalogueMutex.Changes()) {
        m_searchIndex.reset();
        m_searchIndex = std::make_unique<CatalogueSearchIndex>(m_catalogue);
        m_searchIndexChanges = m_catalogueMutex.Changes();
    }
    return use(std::as_const(*m_searchIndex));
}

bool PatchEngine::ListBeingLoaded() const
{
    return m_modeChosen || m_loadRunning || m_bulkRunning;
}

void PatchEngine::ShowRows(const NumberedRows& rows)
{
    m_relay->RowsReset();
    if (!rows.IsEmpty())
        m_relay->NumberedRowsAppended(rows);
}

void PatchEngine::Filter(BrowseCatalogue browsed, const QString& bit, const QString& version)
{
    if (ListBeingLoaded())
        return;
    ShowRows(WithSearchIndex([&](const CatalogueSearchIndex& index) {
        return SelectionNumberedRows(index, browsed, bit, version);
    }));
}

void PatchEngine::Search(BrowseCatalogue browsed, const QString& bit, const QString& version,
                         const QString& text)
{
    if (ListBeingLoaded())
        return;
    const auto rows = WithSearchIndex([&](const CatalogueSearchIndex& index) {
        return SearchNumberedRows(index, browsed, bit, version, text);
    });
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
    for (DatabaseFile file :
         {DatabaseFile::Win10Patches, DatabaseFile::Win10Urls, DatabaseFile::ThirdPartyApps,
          DatabaseFile::ThirdPartyUrls, DatabaseFile::OsVersionUrls, DatabaseFile::OsVersions})
        QFile::remove(PlainCopyPath(m_settings, file));
}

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
    return u"https://"_s + m_settings.docsHost + QString::fromUtf16(kHelpArticlePath);
}

void PatchEngine::Download(const std::vector<int>& serials)
{
    // A run still here has given the controls back and is only on its way out.
    Stop(m_hDownloadThread);
    m_hDownloadThread = std::jthread([this, packages = m_shown.Packages(serials),
                                      mode = m_catalogueMode](std::stop_token stop) mutable {
        DownloadThread(stop, std::move(packages), mode);
    });
}

void PatchEngine::DownloadThread(std::stop_token stop, std::vector<ListedPackage> packages,
                                 int catalogueMode)
{
    DownloadContext context(*m_relay, TransferOptions::FromSettings(m_settings));
    context.pauseGate = &m_pauseGate;
    context.stop = stop;
    context.catalogueMode = catalogueMode;
    context.packageTree = m_settings.programFolder + u'/' + QString::fromLatin1(kPackageTreeFolder);
    try {
        m_lastWalk = DownloadPackages(
            context, m_settings.programFolder, packages,
            [this](const PackageRow& row) { return FindOsVersionsGroup(row); },
            m_settings.parallelDownloads);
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
    if (m_hDownloadThread.joinable())
        m_hDownloadThread.join();
}

OsVersionsGroup PatchEngine::FindOsVersionsGroup(const PackageRow& row) const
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
