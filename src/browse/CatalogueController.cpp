#include "browse/CatalogueController.h"

#include "catalogue/ImportLoader.h"
#include "catalogue/ThirdPartyLoader.h"
#include "transfer/DatabaseFetch.h"
#include "transfer/DownloadWalk.h"
#include "transfer/FrontEnd.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr auto kHelpArticlePath = u"/article/215-how-to-use-offline-patch-management-tool";

constexpr Control kModeButtons[] = {Control::RadioLoadFromDb, Control::RadioImportDb,
                                    Control::RadioThirdParty, Control::RadioDownloadPatches};
constexpr Control kImportControls[] = {Control::ImportPath, Control::Browse, Control::Load,
                                       Control::SelectFileLabel};

} // namespace

CatalogueController::CatalogueController(Settings settings, FrontEnd& frontEnd,
                                         StopWorker stopWorker)
    : m_settings(std::move(settings)), m_frontEnd(frontEnd), m_stopWorker(std::move(stopWorker))
{}

CatalogueController::~CatalogueController()
{
    StopAllWorkers();
}

void CatalogueController::Stop(std::jthread& worker)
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

void CatalogueController::StopAllWorkers()
{
    for (std::jthread* worker :
         {&m_hThirdPartyThread, &m_hLoadThread, &m_hDownloadThread, &m_hBulkThread})
        Stop(*worker);
}

bool CatalogueController::ResetCatalogue()
{
    const bool interrupted = m_loadRunning;
    Stop(m_hThirdPartyThread);
    Stop(m_hLoadThread);
    m_loadRunning = false;

    m_frontEnd.RemoveAllRows();
    {
        std::lock_guard lock(m_catalogueMutex);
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
    m_modeChosen = false;
}

void CatalogueController::OnBnClickedLoadFromDb()
{
    m_frontEnd.SetText(Control::OsVersionLabel, u"Os Version"_s);
    if (m_modeChosen)
        return;
    m_modeChosen = true;
    m_catalogueMode = 0;
    HideImportControls(true);
    DisableModeControls();
    ResetCatalogue();
    m_loadRunning = true;
    m_hLoadThread = std::jthread([this](std::stop_token stop) { LoadFromDbThread(stop); });
}

void CatalogueController::LoadFromDbThread(std::stop_token stop)
{
    const auto commit = [this, stop](PatchCatalogue&& loaded, bool bulk) {
        std::lock_guard lock(m_catalogueMutex);
        if (stop.stop_requested())
            return false;
        m_catalogue.MergeWindowsLoad(std::move(loaded), bulk);
        return true;
    };
    LoadOutcome outcome = LoadOutcome::Failed;
    try {
        OsPatchLoader loader(m_settings, m_frontEnd, stop, commit, m_modeChosen);
        outcome = loader.LoadOsPatchDatabase(false);
    } catch (const std::exception&) {
        // Not even the loader could be set up (out of memory): give the controls back.
        if (!stop.stop_requested()) {
            try {
                ReleaseModeControls();
            } catch (const std::exception&) {
                m_modeChosen = false;
            }
        }
    }
    m_lastOutcome = outcome;
    m_loadRunning = false;
}

void CatalogueController::WaitForLoad()
{
    if (m_hLoadThread.joinable())
        m_hLoadThread.join();
    if (m_hThirdPartyThread.joinable())
        m_hThirdPartyThread.join();
}

void CatalogueController::OnBnClickedImportDb()
{
    m_frontEnd.SetText(Control::OsVersionLabel, u"Os Version"_s);
    m_catalogueMode = 0;
    HideImportControls(false);
    if (ResetCatalogue())
        ReleaseModeControls();
}

void CatalogueController::OnBnClickedThirdParty()
{
    m_frontEnd.SetText(Control::OsVersionLabel, u"Application Names"_s);
    if (m_modeChosen)
        return;
    m_modeChosen = true;
    m_catalogueMode = 1;
    HideImportControls(true);
    DisableModeControls();
    ResetCatalogue();
    m_loadRunning = true;
    m_hThirdPartyThread = std::jthread([this](std::stop_token stop) { ThirdPartyThread(stop); });
}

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
    for (DatabaseFile file : {DatabaseFile::Win10Patches, DatabaseFile::Win10Urls,
                              DatabaseFile::OsVersionUrls, DatabaseFile::OsVersions})
        QFile::remove(PlainCopyPath(m_settings, file));
}

bool CatalogueController::OnBnClickedCancel()
{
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
    const auto commit = [this, stop](PatchCatalogue&& loaded, bool) {
        std::lock_guard lock(m_catalogueMutex);
        if (stop.stop_requested())
            return false;
        // Names replaced, rows and downloaded packages added, the OS-versions patches
        // left alone: the hand-over of a bulk Windows load does just that.
        m_catalogue.MergeWindowsLoad(std::move(loaded), true);
        return true;
    };
    LoadOutcome outcome = LoadOutcome::Failed;
    try {
        ThirdPartyLoader loader(m_settings, m_frontEnd, stop, commit, m_modeChosen);
        outcome = loader.LoadThirdPartyCatalogue(false);
    } catch (const std::exception&) {
        if (!stop.stop_requested()) {
            try {
                ReleaseModeControls();
            } catch (const std::exception&) {
                m_modeChosen = false;
            }
        }
    }
    m_lastOutcome = outcome;
    m_loadRunning = false;
}

void CatalogueController::OnBnClickedLoad()
{
    const QString chosenPath = m_frontEnd.Text(Control::ImportPath).trimmed();
    // A "Load From DB" or "Third Party" load that showed the strip again is ended here
    // and cannot give the mode buttons back itself.
    if (ResetCatalogue())
        ReleaseModeControls();
    m_loadRunning = true;
    m_hLoadThread =
        std::jthread([this, chosenPath](std::stop_token stop) { ImportThread(stop, chosenPath); });
}

void CatalogueController::ImportThread(std::stop_token stop, const QString& chosenPath)
{
    const auto commit = [this, stop](PatchCatalogue&& loaded) {
        std::lock_guard lock(m_catalogueMutex);
        if (stop.stop_requested())
            return false;
        m_catalogue.MergeWindowsLoad(std::move(loaded), true);
        return true;
    };
    LoadOutcome outcome = LoadOutcome::Failed;
    try {
        ImportLoader loader(m_settings, m_frontEnd, stop, commit);
        outcome = loader.Load(chosenPath);
    } catch (const std::exception&) {
        // Not even the loader could be set up (out of memory): the list stays empty.
    }
    m_lastOutcome = outcome;
    m_loadRunning = false;
}

void CatalogueController::OnBnClickedDownload()
{
    // The Download button is disabled while a walk runs: a walk still here has given the
    // controls back and is only on its way out.
    Stop(m_hDownloadThread);
    m_hDownloadThread = std::jthread(
        [this, mode = m_catalogueMode](std::stop_token stop) { DownloadThread(stop, mode); });
}

void CatalogueController::DownloadThread(std::stop_token stop, int catalogueMode)
{
    DownloadContext context(m_frontEnd, TransferOptions::FromSettings(m_settings));
    context.pauseGate = &m_pauseGate;
    context.stop = stop;
    context.catalogueMode = catalogueMode;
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

void CatalogueController::WaitForDownload()
{
    if (m_hDownloadThread.joinable())
        m_hDownloadThread.join();
}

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
