#pragma once

#include "model/CatalogueKind.h"
#include "platform/Settings.h"
#include "platform/SettingsFile.h"

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QEventLoop;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace patchwell {

class CBalloonTip;
class CHoverBtn;
class CSortListCtrl;
class CStartupWnd;
class DialogObserver;
class PatchEngine;
class ZoomedStyle;
struct RunPlan;
struct FetchProgress;

// The program's one window: banner, mode buttons, filters, the patch list and the
// bottom strip with status, progress and the Download, Pause and Cancel buttons.
class CPatchwellDlg : public QDialog
{
    Q_OBJECT
public:
    static constexpr auto kColumnHeadings =
        u"Sr.No,100;OS Bit,100;OS version,100;KB Article,100;D,40;Severity,70;"
        u"FileSize,100;MS Bulletin,100;Description,500;URL,0;FileSize,0";
    static constexpr auto kMessageCaption = u"Patch Downloader";
    static constexpr auto kWindowTitle = u"VmOsDownloader";

    explicit CPatchwellDlg(const Settings& settings, QWidget* parent = nullptr);
    ~CPatchwellDlg() override;

    // The control with this identifier (ResourceIds.h), members or not.
    QWidget* GetDlgItem(int id) const;
    // The one way the engine reaches the window, from any thread.
    DialogObserver& observer() { return *m_observer; }
    // The window-free side of the handlers: catalogue modes, browsing, downloads.
    PatchEngine& engine() { return *m_engine; }
    const Settings& settings() const { return m_settings; }
    // The system menu (Alt+Space, or a right click on the surface).
    QMenu* SystemMenu() const { return m_systemMenu; }

    // The database fetch that precedes the first showing of the window. It runs on a
    // worker while the start-up window says what it does; this returns once its failure
    // boxes are answered, or once the start-up window's Cancel skipped the rest, with how
    // many of its downloads failed (each reported in a message box).
    int RunStartupFetch();
    // The start-up window, from the fetch's first report until this window shows.
    CStartupWnd* StartupWindow() const;
    void ShowStartupProgress(const FetchProgress& progress);
    void EndStartupFetch(int failed);

    // The fraction of its designed size the window is drawn at: below 1 on a screen too
    // small for it.
    qreal Zoom() const { return m_zoom; }
    // Where the packages go.
    QString PackageTreeFolder() const;
    void setVisible(bool visible) override;
    // Set once Cancel (confirmed) or "X" has ended the program.
    bool Ended() const { return m_ended; }

    void OnSysCommand(int id);

    // How the program was started, so that the settings dialog can say where each value
    // comes from and the program can take the file's new values. Without it (a window
    // made by a test) the settings dialog reads the process's own environment.
    void SetSettingsOrigin(SettingsOrigin origin);
    // The settings dialog; on Save the new settings take over and the catalogues are
    // fetched again. True when saved.
    bool OpenSettings();
    // Runs the start-up fetch again, with the start-up window, and reloads the mode shown.
    // False (nothing done) while a run or a load is under way.
    bool RefreshCatalogues();
    // The runs history.jsonl keeps, each failure with its reason.
    void ShowLastRun();
    // "Move to Trash..." of the list's context menu and its Delete key.
    QAction* TrashAction() const { return m_actionTrash; }
    // The zoom and place at which the window fits available (a screen's free area).
    void FitInto(const QRect& available);

    // The controls, by their names in the rest of the program.
    CSortListCtrl* m_listPatches = nullptr;
    CHoverBtn* m_btnDownload = nullptr;
    QLabel* m_staticStatus = nullptr;
    CHoverBtn* m_btnClose = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_staticProgress = nullptr;
    QComboBox* m_comboOsBit = nullptr;
    QComboBox* m_comboOsVersion = nullptr;
    QLineEdit* m_editSearch = nullptr;
    QCheckBox* m_checkSelectAll = nullptr;
    CHoverBtn* m_btnMinimize = nullptr;
    CHoverBtn* m_btnPause = nullptr;
    CHoverBtn* m_btnCancel = nullptr;
    QLineEdit* m_editImportPath = nullptr;
    QPushButton* m_btnLoad = nullptr;
    QPushButton* m_btnBrowse = nullptr;
    QLabel* m_staticSelectFile = nullptr;
    QLabel* m_staticOsVersion = nullptr;
    QLabel* m_staticOsBit = nullptr;
    CHoverBtn* m_btnHelp = nullptr;
    CBalloonTip* m_toolTip = nullptr;
    QLabel* m_staticRunStatus = nullptr;

public slots:
    void OnBnClickedDownload();
    void OnBnClickedClose();
    void OnCbnSelchangeOsBit();
    void OnCbnSelchangeOsVersion();
    void OnEnChangeSearch();
    void OnBnClickedSelectAll();
    void OnBnClickedMinimize();
    void OnBnClickedCancel();
    void OnBnClickedPause();
    void OnBnClickedImportDb();
    void OnBnClickedLoadFromDb();
    void OnBnClickedBrowse();
    void OnBnClickedLoad();
    void OnBnClickedThirdParty();
    void OnBnClickedDownloadPatches();
    void OnBnClickedHelp();
    // In "Download Patches" mode: the checked rows' packages go to the trash, once the
    // user has said yes to their count and size.
    void OnTrashChecked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A control and its place in the template, in dialog units.
    struct Placed
    {
        QWidget* widget;
        QRect units;
    };

    void CreateControls();
    // Sizes the window and every control for this zoom: the font, the artwork, the list.
    void LayOut(qreal zoom);
    // The largest zoom up to 1 at which the window fits the screen that holds the cursor,
    // centred there.
    void FitToScreen();
    // Whether no console server is set anywhere (option, environment, settings file).
    bool ServerUnset() const;
    // The mode's catalogue again, as its button would load it.
    void ReloadMode();
    // Whether the checked packages may go ahead: asks when they need more than is free.
    bool ConfirmFreeSpace(const RunPlan& plan);
    void EndProgram();
    void OnInitDialog();
    void ShowSystemMenu(const QPoint& globalPosition);
    void HideImportControls(bool hide);
    void DisableModeControls();
    void ReleaseModeControls();
    void OnComboSelectionChange();
    // The catalogue the combos and the search box browse: the mode button chosen last.
    CatalogueKind CheckedCatalogue() const;
    void ShowListMenu(const QPoint& position);
    void BeginDrag(const QPoint& globalPosition);
    bool DragTo(const QPoint& globalPosition);
    // Whether a press here moves the window: anything but a control that takes the mouse.
    bool IsDragSurface(const QPoint& position) const;

    Settings m_settings;
    QWidget* m_client = nullptr;
    std::vector<Placed> m_placed;
    QLabel* m_banner = nullptr;
    QWidget* m_groupDatabase = nullptr;
    qreal m_groupTitlePoints = 0;
    qreal m_zoom = 1.0;
    ZoomedStyle* m_zoomedStyle = nullptr;
    bool m_fitting = false;
    QPointer<CStartupWnd> m_startupWnd;
    QEventLoop* m_startupLoop = nullptr;
    bool m_startupFetchEnded = false;
    // The fetch runs again over a shown window (Refresh), which its start-up window heads.
    bool m_refreshing = false;
    std::optional<SettingsOrigin> m_origin;
    int m_startupFailures = 0;
    QMenu* m_systemMenu = nullptr;
    QAction* m_actionTrash = nullptr;
    std::map<int, QWidget*> m_controlsById;
    std::unique_ptr<DialogObserver> m_observer;
    // Declared after the observer it reports to, so that it goes first.
    std::unique_ptr<PatchEngine> m_engine;
    enum class CheckedMode { None, LoadFromDb, ImportDb, ThirdParty, DownloadPatches };
    CheckedMode m_checkedMode = CheckedMode::None;
    bool m_ended = false;
    bool m_dragging = false;
    QPoint m_dragOffset;
};

} // namespace patchwell
