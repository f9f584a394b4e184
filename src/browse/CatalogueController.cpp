#include "browse/CatalogueController.h"

#include "transfer/DatabaseFetch.h"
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
    // The third-party loader (m_hThirdPartyThread) is not part of the program yet: nothing
    // is loaded, and the mode buttons are handed back rather than left disabled.
    ReleaseModeControls();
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

} // namespace patchwell
