#include "ui/CPatchwellDlg.h"

#include "engine/EngineTexts.h"
#include "engine/FilterChoices.h"
#include "engine/PatchEngine.h"
#include "engine/RunTally.h"
#include "platform/FreeSpace.h"
#include "platform/SystemStandIn.h"
#include "transfer/DatabaseFetch.h"
#include "transfer/DownloadFile.h"
#include "transfer/TransferOptions.h"
#include "ui/Artwork.h"
#include "ui/CAboutDlg.h"
#include "ui/CBalloonTip.h"
#include "ui/CElidingLabel.h"
#include "ui/CHoverBtn.h"
#include "ui/CLastRunDlg.h"
#include "ui/CSettingsDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/CStartupWnd.h"
#include "ui/DialogObserver.h"
#include "ui/DialogUnits.h"
#include "ui/ResourceIds.h"
#include "ui/ZoomedStyle.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace patchwell {

namespace {

// System-menu commands besides About.
constexpr int kScMinimize = 0xF020;
constexpr int kScClose = 0xF060;
constexpr int kBorderWidth = 1;
const QColor kBorderColour(0x16, 0x20, 0x2B);
// Below this the window would be no use anyway; the steps are fine enough that the fit
// wastes hardly any screen.
constexpr qreal kSmallestZoom = 0.3;
constexpr qreal kZoomStep = 0.01;
// The run-status lines beside the Cancel button, in dialog units.
constexpr int kRunStatusGap = 8;
constexpr int kRunStatusRight = 599;

bool IsEnterOrEscape(const QKeyEvent* key)
{
    // Key_Return is the main key and Key_Enter the one on the number pad; both have to be caught.
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
           key->key() == Qt::Key_Escape;
}

} // namespace

CPatchwellDlg::CPatchwellDlg(const Settings& settings, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint),
      m_settings(settings)
{
    CreateControls();
    m_observer = std::make_unique<DialogObserver>(*this);
    m_engine = std::make_unique<PatchEngine>(m_settings, *m_observer);
    OnInitDialog();
    qApp->installEventFilter(this);
}

CPatchwellDlg::~CPatchwellDlg()
{
    qApp->removeEventFilter(this);
    delete m_startupWnd.data();
    // The engine goes first (it is declared after the observer): it stops its workers and
    // drops what they reported, so nothing reaches the controls that go next.
    m_engine.reset();
}

void CPatchwellDlg::CreateControls()
{
    m_client = new QWidget(this);
    QPalette white = m_client->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_client->setPalette(white);
    m_client->setAutoFillBackground(true);

    QList<QWidget*> templateOrder;
    const auto place = [&](QWidget* widget, int id, int x, int y, int width, int height) {
        m_placed.push_back({widget, QRect(x, y, width, height)});
        widget->setObjectName(u"control%1"_s.arg(id));
        m_controlsById[id] = widget;
        templateOrder.append(widget);
    };
    const auto label = [&](const QString& text, int id, int x, int y, int width, int height) {
        auto* widget = new QLabel(text, m_client);
        widget->setTextFormat(Qt::PlainText);
        widget->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        place(widget, id, x, y, width, height);
        return widget;
    };
    const auto hoverButton = [&](const QString& text, int id, int x, int y, int width, int height) {
        auto* button = new CHoverBtn(m_client);
        button->setText(text);
        place(button, id, x, y, width, height);
        return button;
    };
    const auto radio = [&](const QString& text, int id, int x, int y, int width, int height) {
        auto* button = new QRadioButton(text, m_client);
        place(button, id, x, y, width, height);
        return button;
    };
    const auto combo = [&](int id, int x, int y, int width) {
        auto* box = new QComboBox(m_client);
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        // What the user types is the filter: completing it would change it under them.
        box->setCompleter(nullptr);
        box->setEnabled(false);
        place(box, id, x, y, width, 14);
        return box;
    };

    auto* ok = new QPushButton(u"OK"_s, m_client);
    ok->setAutoDefault(false);
    place(ok, kIdOk, 586, 428, 12, 14);
    ok->hide();

    m_btnCancel = hoverButton(u"Cancel"_s, kIdCancel, 391, 415, 38, 14);
    auto* loadFromDb = radio(u"Load From DB"_s, kIdLoadFromDb, 9, 49, 62, 10);
    auto* importDb = radio(u"Import DB"_s, kIdImportDb, 81, 49, 50, 10);
    auto* thirdParty = radio(u"Third Party"_s, kIdThirdParty, 138, 50, 52, 10);

    m_listPatches = new CSortListCtrl(m_client);
    place(m_listPatches, kIdList, 5, 99, 594, 306);
    m_listPatches->setAccessibleName(u"Patches"_s);
    // The list's own menu and key, so that every control of the window keeps its place.
    m_actionTrash = new QAction(u"Move to &Trash..."_s, m_listPatches);
    m_actionTrash->setShortcut(QKeySequence::Delete);
    m_actionTrash->setShortcutContext(Qt::WidgetShortcut);
    m_listPatches->addAction(m_actionTrash);
    connect(m_actionTrash, &QAction::triggered, this, &CPatchwellDlg::OnTrashChecked);
    m_listPatches->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_listPatches, &QWidget::customContextMenuRequested, this,
            &CPatchwellDlg::ShowListMenu);

    m_btnDownload = hoverButton(u"Download"_s, kIdDownload, 265, 415, 50, 14);
    m_btnDownload->setEnabled(false);
    // The packages under way may be more than the line holds: it ends at a word.
    m_staticStatus = new CElidingLabel(m_client);
    m_staticStatus->setTextFormat(Qt::PlainText);
    m_staticStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(m_staticStatus, kIdStatus, 6, 412, 141, 8);
    m_btnClose = hoverButton(u"X"_s, kIdClose, 585, 5, 16, 14);
    m_btnClose->setAccessibleName(u"Close"_s);

    auto* banner = new QLabel(m_client);
    place(banner, kIdBanner, 0, 0, 608, 30);
    banner->setAccessibleName(u"Patchwell"_s);
    m_banner = banner;

    m_progress = new QProgressBar(m_client);
    place(m_progress, kIdProgress, 5, 424, 246, 8);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(u"Progress"_s);
    m_progress->hide();

    m_staticProgress = label(QString(), kIdProgressText, 150, 413, 98, 8);
    m_staticProgress->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_comboOsBit = combo(kIdComboOsBit, 63, 83, 66);
    m_comboOsVersion = combo(kIdComboOsVersion, 138, 83, 66);

    m_editSearch = new QLineEdit(m_client);
    place(m_editSearch, kIdSearch, 481, 82, 118, 14);
    m_editSearch->setAccessibleName(u"Search"_s);
    m_editSearch->setEnabled(false);

    m_checkSelectAll = new QCheckBox(u"Select All"_s, m_client);
    place(m_checkSelectAll, kIdSelectAll, 6, 85, 46, 10);
    m_checkSelectAll->setEnabled(false);

    QLabel* loading = label(u"Loading database please wait..."_s, kIdLoadingLabel, 230, 85, 124, 8);
    loading->hide();

    m_btnMinimize = hoverButton(u"-"_s, kIdMinimize, 566, 5, 16, 14);
    m_btnMinimize->setAccessibleName(u"Minimize"_s);
    m_btnPause = hoverButton(u"Pause"_s, kIdPause, 328, 415, 50, 14);
    m_btnPause->setEnabled(false);

    auto* group = new QGroupBox(u"Select Database"_s, m_client);
    place(group, kIdGroupDatabase, 4, 37, 591, 34);
    m_groupDatabase = group;

    m_editImportPath = new QLineEdit(m_client);
    place(m_editImportPath, kIdImportPath, 369, 48, 161, 14);
    m_editImportPath->hide();
    m_btnBrowse = new QPushButton(u"..."_s, m_client);
    place(m_btnBrowse, kIdBrowse, 533, 48, 16, 14);
    m_btnBrowse->setAutoDefault(false);
    m_btnBrowse->setAccessibleName(u"Browse"_s);
    m_btnBrowse->hide();
    m_btnLoad = new QPushButton(u"Load"_s, m_client);
    place(m_btnLoad, kIdLoad, 552, 48, 37, 14);
    m_btnLoad->setAutoDefault(false);
    m_btnLoad->hide();
    m_staticSelectFile = label(u"Please select file :"_s, kIdSelectFileLabel, 308, 51, 60, 8);
    m_staticSelectFile->setBuddy(m_editImportPath);
    m_staticSelectFile->hide();

    m_staticOsVersion = label(u"Os Version"_s, kIdOsVersionLabel, 140, 72, 67, 8);
    m_staticOsVersion->setBuddy(m_comboOsVersion);
    m_staticOsBit = label(u"Os Bit"_s, kIdOsBitLabel, 64, 72, 20, 8);
    m_staticOsBit->setBuddy(m_comboOsBit);
    auto* downloadPatches = radio(u"Download Patches"_s, kIdDownloadPatches, 196, 49, 69, 10);
    m_btnHelp = hoverButton(u"Button1"_s, kIdHelp, 550, 7, 14, 14);
    m_btnHelp->setAccessibleName(u"Help"_s);
    m_btnHelp->setAccessibleDescription(u"Know More"_s);

    // The first control of the template lies on top, as on the original platform. The
    // group box is only a frame: the radio buttons inside it take the clicks.
    for (auto it = templateOrder.crbegin(); it != templateOrder.crend(); ++it)
        (*it)->raise();
    group->lower();
    banner->lower();

    // Not in the template: it says what the window had no words for, where the strip
    // leaves room.
    m_staticRunStatus = new QLabel(m_client);
    m_staticRunStatus->setTextFormat(Qt::PlainText);
    m_staticRunStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_staticRunStatus->setWordWrap(true);
    m_staticRunStatus->setObjectName(u"control%1"_s.arg(kIdRunStatus));
    m_controlsById[kIdRunStatus] = m_staticRunStatus;
    LayOut(1.0);

    connect(m_btnDownload, &QAbstractButton::clicked, this, &CPatchwellDlg::OnBnClickedDownload);
    connect(m_btnClose, &QAbstractButton::clicked, this, &CPatchwellDlg::OnBnClickedClose);
    connect(m_comboOsBit, &QComboBox::activated, this, &CPatchwellDlg::OnCbnSelchangeOsBit);
    connect(m_comboOsVersion, &QComboBox::activated, this, &CPatchwellDlg::OnCbnSelchangeOsVersion);
    connect(m_editSearch, &QLineEdit::textChanged, this, &CPatchwellDlg::OnEnChangeSearch);
    connect(m_checkSelectAll, &QAbstractButton::clicked, this,
            &CPatchwellDlg::OnBnClickedSelectAll);
    connect(m_btnMinimize, &QAbstractButton::clicked, this, &CPatchwellDlg::OnBnClickedMinimize);
    connect(m_btnCancel, &QAbstractButton::clicked, this, &CPatchwellDlg::OnBnClickedCancel);
    connect(m_btnPause, &QAbstractButton::clicked, this, &CPatchwellDlg::OnBnClickedPause);
    connect(importDb, &QAbstractButton::clicked, this, &CPatchwellDlg::OnBnClickedImportDb);
    connect(loadFromDb, &QAbstractButton::clicked, this, &CPatchwellDlg::OnBnClickedLoadFromDb);
    connect(m_btnBrowse, &QAbstractButton::clicked, this, &CPatchwellDlg::OnBnClickedBrowse);
    connect(m_btnLoad, &QAbstractButton::clicked, this, &CPatchwellDlg::OnBnClickedLoad);
    connect(thirdParty, &QAbstractButton::clicked, this, &CPatchwellDlg::OnBnClickedThirdParty);
    connect(downloadPatches, &QAbstractButton::clicked, this,
            &CPatchwellDlg::OnBnClickedDownloadPatches);
    connect(m_btnHelp, &QAbstractButton::clicked, this, &CPatchwellDlg::OnBnClickedHelp);

    // Tab follows the window from top to bottom, not the template's order: the modes and
    // the import strip, the filters, the list, the run's buttons, then the banner glyphs.
    QWidget* const tabOrder[] = {loadFromDb,       importDb,     thirdParty,       downloadPatches,
                                 m_editImportPath, m_btnBrowse,  m_btnLoad,        m_comboOsBit,
                                 m_comboOsVersion, m_editSearch, m_checkSelectAll, m_listPatches,
                                 m_btnDownload,    m_btnPause,   m_btnCancel,      m_btnHelp,
                                 m_btnMinimize,    m_btnClose};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void CPatchwellDlg::LayOut(qreal zoom)
{
    m_zoom = zoom;
    setFont(DialogUnits::DialogFont(QStringLiteral("Verdana"), zoom));
    const DialogUnits units(DialogUnits::DialogFont(), zoom);
    const QSize client(units.X(604), units.Y(442));
    setFixedSize(client + QSize(2 * kBorderWidth, 2 * kBorderWidth));
    m_client->setGeometry(QRect(QPoint(kBorderWidth, kBorderWidth), client));

    for (const Placed& placed : m_placed) {
        const QRect& at = placed.units;
        placed.widget->setGeometry(units.MapDialogRect(at.x(), at.y(), at.width(), at.height()));
        if (auto* box = qobject_cast<QComboBox*>(placed.widget)) {
            box->resize(box->width(), box->sizeHint().height());
        } else if (auto* button = qobject_cast<CHoverBtn*>(placed.widget)) {
            // A hover button takes the size of one frame of its strip.
            button->SetZoom(zoom);
            if (button->FrameWidth() > 0)
                button->resize(button->FrameWidth(), button->FrameHeight());
        }
    }
    // The filter row: a combo box is as tall as its font and frame need, which at some
    // zooms is more than the template's rows give it; the list starts below the row
    // rather than under it.
    int filterBottom = 0;
    for (QWidget* filter :
         {static_cast<QWidget*>(m_comboOsBit), static_cast<QWidget*>(m_comboOsVersion),
          static_cast<QWidget*>(m_editSearch)})
        filterBottom = std::max(filterBottom, filter->geometry().bottom());
    if (QRect list = m_listPatches->geometry(); list.top() <= filterBottom) {
        list.setTop(filterBottom + 1);
        m_listPatches->setGeometry(list);
    }
    // A bitmap static takes its bitmap's size, within the window: the banner's picture
    // is wider than the window and its right part was never seen.
    const QPixmap banner = Artwork::Bitmap(kBitmapBanner, devicePixelRatioF(), zoom);
    m_banner->setPixmap(banner);
    const QSize bannerSize = banner.deviceIndependentSize().toSize();
    m_banner->resize(std::min(bannerSize.width(), client.width()), bannerSize.height());
    // The title sits in the frame line, as a group box's does on the original platform.
    m_groupDatabase->setStyleSheet(
        u"QGroupBox { border: 1px solid #C3CDD6; border-radius: 3px; margin-top: %1px; }"
        u"QGroupBox::title { subcontrol-origin: margin; left: %2px; padding: 0 %3px;"
        u" color: #2B3A4A; }"_s.arg(qRound(6 * zoom))
            .arg(qRound(8 * zoom))
            .arg(qRound(3 * zoom)));
    // A style sheet keeps the group box from taking the window's font: its title keeps
    // the size it has at the designed size, in proportion.
    if (m_groupTitlePoints <= 0)
        m_groupTitlePoints = m_groupDatabase->font().pointSizeF();
    QFont title = m_groupDatabase->font();
    title.setPointSizeF(m_groupTitlePoints * zoom);
    m_groupDatabase->setFont(title);
    m_listPatches->SetZoom(zoom);
    // The style's own sizes go with the rest; at the designed size the application's
    // style draws, as it always did.
    const bool zoomed = !qFuzzyCompare(zoom, 1.0);
    if (zoomed && !m_zoomedStyle) {
        m_zoomedStyle = new ZoomedStyle;
        m_zoomedStyle->setParent(this);
    }
    if (m_zoomedStyle && (zoomed || m_client->style() == m_zoomedStyle)) {
        m_zoomedStyle->SetZoom(zoom);
        // Set again after the change: each control measures itself anew.
        m_client->setStyle(zoomed ? m_zoomedStyle : nullptr);
        for (QWidget* widget : m_client->findChildren<QWidget*>())
            widget->setStyle(zoomed ? m_zoomedStyle : nullptr);
    }

    // Two lines, level with the run's buttons, from Cancel to the list's right edge.
    const QRect cancel = m_btnCancel->geometry();
    const int left = cancel.right() + 1 + units.X(kRunStatusGap);
    const int height = 2 * m_staticRunStatus->fontMetrics().lineSpacing() + 2;
    m_staticRunStatus->setGeometry(left, cancel.center().y() - height / 2,
                                   units.X(kRunStatusRight) - left, height);
}

void CPatchwellDlg::FitToScreen()
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    FitInto(screen->availableGeometry());
}

void CPatchwellDlg::FitInto(const QRect& available)
{
    const auto fits = [&] {
        return width() <= available.width() && height() <= available.height();
    };
    if (!qFuzzyCompare(m_zoom, 1.0))
        LayOut(1.0);
    if (!fits()) {
        // A first guess from the proportions, then small steps: the sizes are rounded to
        // whole pixels, and a control that measures its text (a combo box) does not
        // shrink quite in proportion.
        const qreal ratio =
            std::min(qreal(available.width()) / width(), qreal(available.height()) / height());
        qreal zoom = std::max(kSmallestZoom, std::floor(ratio / kZoomStep) * kZoomStep);
        LayOut(zoom);
        while (fits() && zoom + kZoomStep < 1.0) {
            LayOut(zoom + kZoomStep);
            if (!fits()) {
                LayOut(zoom);
                break;
            }
            zoom += kZoomStep;
        }
        while (!fits() && zoom - kZoomStep >= kSmallestZoom) {
            zoom -= kZoomStep;
            LayOut(zoom);
        }
    }
    QPoint topLeft = available.center() - QPoint(width() / 2, height() / 2);
    topLeft.setX(std::max(topLeft.x(), available.left()));
    topLeft.setY(std::max(topLeft.y(), available.top()));
    move(topLeft);
}

void CPatchwellDlg::setVisible(bool visible)
{
    const bool opening = visible && !isVisible() && !m_fitting;
    if (opening) {
        m_fitting = true;
        FitToScreen();
    }
    QDialog::setVisible(visible);
    if (opening)
        m_fitting = false;
    // The start-up window was up until this one.
    if (opening && m_startupWnd) {
        m_startupWnd->hide();
        m_startupWnd->deleteLater();
    }
}

void CPatchwellDlg::OnInitDialog()
{
    m_systemMenu = new QMenu(this);
    m_systemMenu->addAction(u"Mi&nimize"_s, this, [this] { OnSysCommand(kScMinimize); });
    m_systemMenu->addAction(u"&Close\tAlt+F4"_s, this, [this] { OnSysCommand(kScClose); });
    const QString about = u"&About Patchwell..."_s;
    if (!about.isEmpty()) {
        m_systemMenu->addSeparator();
        m_systemMenu->addAction(u"&Refresh catalogues"_s, this,
                                [this] { OnSysCommand(kIdmRefresh); });
        m_systemMenu->addAction(u"&Last run..."_s, this, [this] { OnSysCommand(kIdmLastRun); });
        m_systemMenu->addAction(u"&Settings..."_s, this, [this] { OnSysCommand(kIdmSettings); });
        m_systemMenu->addSeparator();
        m_systemMenu->addAction(about, this, [this] { OnSysCommand(kIdmAboutBox); });
    }

    setWindowIcon(Artwork::ApplicationIcon());
    setWindowTitle(QString::fromUtf16(kWindowTitle));

    if (!m_settings.plainFolder.isEmpty())
        EnsurePrivateFolder(m_settings.plainFolder);

    m_btnClose->SetStripBitmap(kBitmapClose);
    m_btnDownload->SetStripBitmap(kBitmapDownload);
    m_btnMinimize->SetStripBitmap(kBitmapMinimize);
    m_btnPause->SetStripBitmap(kBitmapPause);
    m_btnCancel->SetStripBitmap(kBitmapCancel);
    m_btnHelp->SetStripBitmap(kBitmapHelp);

    m_toolTip = new CBalloonTip(this);
    m_toolTip->AddTool(m_btnHelp, u"Know More"_s);
    m_toolTip->Activate(true);

    m_listPatches->SetColumnHeadings(QString::fromUtf16(kColumnHeadings));
    m_listPatches->Model().SetMarkIcons(Artwork::RowMarkIcon(kIconRowFailed),
                                        Artwork::RowMarkIcon(kIconRowDownloaded));
    m_editSearch->setPlaceholderText(u"Search..."_s);
    // The strips are in: the line beside Cancel goes where Cancel now ends.
    LayOut(m_zoom);
}

QWidget* CPatchwellDlg::GetDlgItem(int id) const
{
    const auto found = m_controlsById.find(id);
    // The result is null for an identifier that was not placed. The widget stays owned by its
    // parent, so callers must not delete it.
    return found == m_controlsById.end() ? nullptr : found->second;
}

int CPatchwellDlg::RunStartupFetch()
{
    // The fetch runs on a worker so that the start-up window paints, takes its Cancel and
    // is raised by a second start; this waits, in an event loop of its own, for its end
    // (after its failure boxes), so that those still come before this window shows.
    m_startupFetchEnded = false;
    m_startupFailures = 0;
    if (!m_startupWnd) {
        m_startupWnd = new CStartupWnd(m_settings.server);
        connect(m_startupWnd, &CStartupWnd::cancelRequested, this, [this] {
            // The files that had not arrived keep the copies of the last start. The fetch
            // says nothing more, so the strip is put away here.
            m_engine->StopFetch();
            m_observer->TransferEnded();
            EndStartupFetch(m_observer->FetchFailures());
        });
    }
    if (ServerUnset()) {
        // Seven boxes for an address nobody chose would say nothing useful.
        m_startupWnd->ShowNoServer();
        disconnect(m_startupWnd, &CStartupWnd::settingsRequested, this, nullptr);
        connect(m_startupWnd, &CStartupWnd::settingsRequested, this, [this] {
            if (!OpenSettings() || ServerUnset() || m_startupFetchEnded)
                return;
            m_startupWnd->ShowFetching(m_settings.server);
            m_observer->SetFetchUnderWay(true);
            m_engine->FetchDatabases();
        });
        if (!isVisible() || m_refreshing)
            m_startupWnd->show();
    } else {
        m_observer->SetFetchUnderWay(true);
        m_engine->FetchDatabases();
    }
    if (!m_startupFetchEnded) {
        QEventLoop loop;
        m_startupLoop = &loop;
        loop.exec();
        m_startupLoop = nullptr;
    }
    m_observer->SetFetchUnderWay(false);
    return m_startupFailures;
}

CStartupWnd* CPatchwellDlg::StartupWindow() const
{
    return m_startupWnd;
}

void CPatchwellDlg::ShowStartupProgress(const FetchProgress& progress)
{
    if (!m_startupWnd || m_startupFetchEnded)
        return;
    m_startupWnd->ShowProgress(progress);
    if (!m_startupWnd->isVisible() && (!isVisible() || m_refreshing))
        m_startupWnd->show();
}

void CPatchwellDlg::EndStartupFetch(int failed)
{
    m_startupFetchEnded = true;
    m_startupFailures = failed;
    if (m_startupLoop)
        m_startupLoop->quit();
}

void CPatchwellDlg::SetSettingsOrigin(SettingsOrigin origin)
{
    m_origin = std::move(origin);
}

bool CPatchwellDlg::ServerUnset() const
{
    return m_origin && m_origin->SourceOf(u"server"_s) == SettingSource::Default;
}

bool CPatchwellDlg::OpenSettings()
{
    // A new engine would end what the old one does.
    if (m_observer->RunUnderWay() || m_engine->LoadRunning() || m_engine->ListingRunning() ||
        m_engine->TrashRunning()) {
        m_observer->Message(u"The settings can be changed once the download, the load or the "
                            u"move to the trash under way has ended."_s,
                            QMessageBox::Information);
        return false;
    }
    const SettingsOrigin origin =
        m_origin ? *m_origin
                 : SettingsOrigin(QCoreApplication::arguments(),
                                  QProcessEnvironment::systemEnvironment(), ExecutableFolder());
    QWidget* owner = isVisible() ? static_cast<QWidget*>(this) : m_startupWnd.data();
    CSettingsDlg dialog(m_settings, origin, owner);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The engine holds the settings it was made with: a new one takes the new ones.
    m_settings = dialog.Saved();
    m_engine.reset();
    m_engine = std::make_unique<PatchEngine>(m_settings, *m_observer);
    if (isVisible())
        RefreshCatalogues();
    return true;
}

bool CPatchwellDlg::RefreshCatalogues()
{
    if (m_observer->RunUnderWay() || m_engine->LoadHoldsCatalogue() || m_engine->LoadRunning() ||
        m_engine->ListingRunning() || m_engine->TrashRunning() || m_startupLoop) {
        m_observer->Message(u"The catalogues can be fetched again once the download, the load "
                            u"or the move to the trash under way has ended."_s,
                            QMessageBox::Information);
        return false;
    }
    // A new start-up window, which names the server in force.
    delete m_startupWnd.data();
    m_refreshing = true;
    RunStartupFetch();
    m_refreshing = false;
    if (m_startupWnd) {
        m_startupWnd->hide();
        m_startupWnd->deleteLater();
    }
    ReloadMode();
    return true;
}

void CPatchwellDlg::ReloadMode()
{
    switch (m_checkedMode) {
    case CheckedMode::LoadFromDb:
        m_engine->ClearCatalogue();
        OnBnClickedLoadFromDb();
        break;
    case CheckedMode::ThirdParty:
        m_engine->ClearCatalogue();
        OnBnClickedThirdParty();
        break;
    case CheckedMode::DownloadPatches:
        OnBnClickedDownloadPatches();
        break;
    case CheckedMode::ImportDb:
        // What was imported is imported again: the engine may be new, and the plain copy
        // an empty path stands for has just arrived.
        if (m_listPatches->Model().RowCount() > 0)
            OnBnClickedLoad();
        break;
    case CheckedMode::None:
        break;
    }
}

void CPatchwellDlg::ShowLastRun()
{
    CLastRunDlg dialog(m_settings.programFolder, this);
    dialog.exec();
}

void CPatchwellDlg::ShowListMenu(const QPoint& position)
{
    // Only what the tree holds can be taken out of it.
    if (m_checkedMode != CheckedMode::DownloadPatches)
        return;
    QMenu menu(this);
    menu.setAccessibleName(u"Patches"_s);
    menu.addAction(m_actionTrash);
    m_actionTrash->setEnabled(!m_observer->CheckedIds().empty() && !m_engine->ListingRunning() &&
                              !m_engine->TrashRunning());
    menu.exec(m_listPatches->viewport()->mapToGlobal(position));
    m_actionTrash->setEnabled(true);
}

void CPatchwellDlg::OnTrashChecked()
{
    if (m_checkedMode != CheckedMode::DownloadPatches || m_engine->ListingRunning() ||
        m_engine->TrashRunning())
        return;
    const std::vector<PatchId> ids = m_observer->CheckedIds();
    if (ids.empty()) {
        m_observer->Message(u"Check the packages to move to the trash first."_s,
                            QMessageBox::Information);
        return;
    }
    const PrunePlan plan = m_engine->PlanTrash(ids);
    // Packages already gone from the tree only leave the list: there is nothing to ask.
    if (!plan.remove.empty()) {
        const int count = static_cast<int>(plan.remove.size());
        const QString question = u"Move %1 %2 (%3) to the trash?"_s.arg(count).arg(
            count == 1 ? u"package"_s : u"packages"_s, ByteText(plan.bytes));
        const QString detail =
            u"They go to a dated folder in %1, where they can be taken back from, and "
            u"MANIFEST.jsonl and SHA256SUMS stop listing them."_s.arg(
                QDir::toNativeSeparators(m_settings.programFolder + u"/trash"_s));
        if (m_observer->Message(question, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
                                detail) != QMessageBox::Yes)
            return;
    }
    m_observer->SetTrashUnderWay(true);
    m_engine->Trash(ids);
}

QString CPatchwellDlg::PackageTreeFolder() const
{
    return m_settings.programFolder + u'/' + QString::fromLatin1(kPackageTreeFolder);
}

void CPatchwellDlg::OnSysCommand(int id)
{
    switch (id & 0xFFF0) {
    case kIdmAboutBox: {
        CAboutDlg about(this);
        about.exec();
        break;
    }
    case kIdmSettings:
        OpenSettings();
        break;
    case kIdmRefresh:
        RefreshCatalogues();
        break;
    case kIdmLastRun:
        ShowLastRun();
        break;
    case kScMinimize:
        showMinimized();
        break;
    case kScClose:
        close();
        break;
    default:
        break;
    }
}

void CPatchwellDlg::ShowSystemMenu(const QPoint& globalPosition)
{
    m_systemMenu->popup(globalPosition);
}

bool CPatchwellDlg::IsDragSurface(const QPoint& position) const
{
    // Walks from the innermost widget at the point up to the window and stops at the first one
    // that gives an answer. The inner viewport of the list matches nothing itself, so the list
    // above it answers false; the progress bar has no rule of its own, so m_client answers true.
    for (QWidget* widget = childAt(position); widget && widget != this;
         widget = widget->parentWidget()) {
        // Tested before the control types, so that a disabled button or field counts as surface.
        if (widget == m_client || !widget->isEnabled())
            return true;
        if (qobject_cast<QLabel*>(widget) || qobject_cast<QGroupBox*>(widget))
            return true;
        if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
            qobject_cast<QLineEdit*>(widget) || qobject_cast<CSortListCtrl*>(widget))
            return false;
    }
    return true;
}

bool CPatchwellDlg::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove ||
        type == QEvent::MouseButtonRelease) {
        // Disabled buttons swallow the mouse; here, as on the original platform, a disabled
        // control is part of the surface the window is dragged by.
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only disabled controls of this window go further. The window itself is left out because
        // its own mouse handlers already do the dragging, and enabled controls keep their mouse
        // events for themselves.
        if (!widget || widget == this || widget->window() != this || widget->isEnabled())
            return QDialog::eventFilter(watched, event);
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton)
            BeginDrag(mouse->globalPosition().toPoint());
        else if (type == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton))
            DragTo(mouse->globalPosition().toPoint());
        else if (type == QEvent::MouseButtonRelease)
            m_dragging = false;
        return QDialog::eventFilter(watched, event);
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QDialog::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // Message boxes, menus and the file dialog are windows of their own, so Enter and Escape keep
    // working there.
    if (!widget || widget->window() != this)
        return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Enter and Escape never reach a control or the dialog's own accept and reject paths.
    if (IsEnterOrEscape(key))
        return true;
    // Only the press opens the menu; reacting to the release or the shortcut check as well would
    // open it more than once. Alt+Space is the usual key for a system menu, which here appears at
    // the window's top left corner.
    if (type == QEvent::KeyPress && key->key() == Qt::Key_Space &&
        key->modifiers() == Qt::AltModifier) {
        ShowSystemMenu(mapToGlobal(QPoint(0, 0)));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CPatchwellDlg::keyPressEvent(QKeyEvent* event)
{
    // The base class would press the default button on Enter and reject the dialog on Escape,
    // ending it without shutting the engine down.
    if (IsEnterOrEscape(event))
        return;
    QDialog::keyPressEvent(event);
}

void CPatchwellDlg::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QPen(kBorderColour, kBorderWidth));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height. For a window
    // 100 wide, the reduced rectangle puts the vertical lines at x 0 and x 99, both inside.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CPatchwellDlg::BeginDrag(const QPoint& globalPosition)
{
    // Where the platform can move the window itself, it takes over from here and m_dragging is not
    // set. Otherwise the move is done by hand through DragTo.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    m_dragging = true;
    // The offset keeps the grabbed point under the mouse. With the window at (500, 300) and a
    // press at (510, 305) it is (10, 5), and moving the mouse to (530, 315) puts the window at
    // (520, 310).
    m_dragOffset = globalPosition - frameGeometry().topLeft();
}

bool CPatchwellDlg::DragTo(const QPoint& globalPosition)
{
    // False tells mouseMoveEvent that no drag by hand is running, so the event goes on to the base
    // class.
    if (!m_dragging)
        return false;
    move(globalPosition - m_dragOffset);
    return true;
}

void CPatchwellDlg::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(event);
        return;
    }
    // Presses on labels and on the bare client area also arrive here, because Qt passes a mouse
    // event that a child ignores up to its parent.
    BeginDrag(event->globalPosition().toPoint());
    event->accept();
}

void CPatchwellDlg::mouseMoveEvent(QMouseEvent* event)
{
    if ((event->buttons() & Qt::LeftButton) && DragTo(event->globalPosition().toPoint())) {
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void CPatchwellDlg::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}

void CPatchwellDlg::contextMenuEvent(QContextMenuEvent* event)
{
    // Over an enabled button, field or list no window menu opens, but the event is accepted all
    // the same and goes no further.
    if (IsDragSurface(event->pos()))
        ShowSystemMenu(event->globalPos());
    event->accept();
}

void CPatchwellDlg::closeEvent(QCloseEvent* event)
{
    // A close request of the system is the Cancel command while Cancel can be pressed.
    event->ignore();
    // The event has been refused in either case, so the window does not vanish by itself; it goes
    // away only once the question is answered with Yes. A beep tells the user that the request was
    // noticed but cannot be followed now.
    if (m_btnCancel->isEnabled())
        OnBnClickedCancel();
    else
        QApplication::beep();
}

void CPatchwellDlg::OnBnClickedDownload()
{
    // What is checked now, in the order the list shows it: a sort during the run changes
    // neither what is downloaded nor where the marks go.
    const std::vector<PatchId> ids = m_observer->CheckedIds();
    RunPlan plan = m_engine->Plan(ids);
    if (!ConfirmFreeSpace(plan))
        return;
    m_observer->PlanRun(std::move(plan));
    m_engine->Download(ids);
}

bool CPatchwellDlg::ConfirmFreeSpace(const RunPlan& plan)
{
    // Asked before anything is written: a run that does not fit would stop half-way at a
    // full disk, with the user's other work on it short of space too.
    if (plan.Fits())
        return true;
    return m_observer->Message(TooLittleSpaceText(plan.knownBytes, *plan.freeBytes),
                               QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No,
                               QDir::toNativeSeparators(PackageTreeFolder())) == QMessageBox::Yes;
}

void CPatchwellDlg::OnBnClickedClose()
{
    // Unlike Cancel, this asks no question, and it passes true where Cancel passes false. The
    // engine has to be shut down before EndProgram ends the loop.
    m_engine->ShutDown(true);
    EndProgram();
}

void CPatchwellDlg::OnBnClickedMinimize()
{
    showMinimized();
}

void CPatchwellDlg::OnBnClickedCancel()
{
    if (m_observer->Message(u"Do you want to exit ?"_s, QMessageBox::Information,
                            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    m_engine->ShutDown(false);
    EndProgram();
}

void CPatchwellDlg::OnBnClickedPause()
{
    const QString text = m_observer->Text(Control::Pause);
    if (text.compare(u"Pause"_s, Qt::CaseInsensitive) == 0) {
        m_engine->Pause();
        m_observer->SetText(Control::Pause, u"Resume"_s);
        m_btnPause->SetStripBitmap(kBitmapResume);
        m_observer->HoldRun(true);
    } else if (text.compare(u"Resume"_s, Qt::CaseInsensitive) == 0) {
        m_engine->Resume();
        m_observer->SetText(Control::Pause, u"Pause"_s);
        m_btnPause->SetStripBitmap(kBitmapPause);
        m_observer->HoldRun(false);
    }
}

void CPatchwellDlg::OnBnClickedLoad()
{
    m_listPatches->SetColumnHeadings(QString::fromUtf16(kColumnHeadings));
    // Blanks around a typed or pasted path are dropped; an empty path is handed to the engine as
    // it is.
    const QString chosenPath = m_editImportPath->text().trimmed();
    // Until the import's end: the rows it has not listed yet could not be downloaded.
    m_observer->SetEnabled(Control::Download, false);
    // A true result releases the mode buttons here instead of leaving that to the end of a load.
    if (m_engine->LoadImport(chosenPath))
        ReleaseModeControls();
}

void CPatchwellDlg::OnBnClickedHelp()
{
    const QString address = m_engine->HelpArticleAddress();
    if (!QDesktopServices::openUrl(QUrl(address)))
        m_observer->Message(u"No web browser could open the help."_s, QMessageBox::Information,
                            QMessageBox::Ok, u"Open this address in a browser: %1"_s.arg(address));
}

void CPatchwellDlg::EndProgram()
{
    // The workers are stopped and the plain copies gone; ending the dialog's loop ends
    // the program with status 0.
    m_ended = true;
    done(0);
}

void CPatchwellDlg::OnBnClickedBrowse()
{
    // Owned by this window, as an ownerless file dialog of the original platform is by the
    // application's main window: it opens over the dialog, never behind it.
    QFileDialog dialog(this, u"Browse"_s, QString(), u"ALL Files (*)"_s);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Cancelling leaves the path in the field as it was. The list is tested as well, because
    // front() needs at least one entry.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Only the field is filled in; nothing is read until Load is pressed.
    m_editImportPath->setText(QDir::toNativeSeparators(dialog.selectedFiles().front()));
}

void CPatchwellDlg::HideImportControls(bool hide)
{
    // These four controls form the import strip and are shown or hidden together; the flag says
    // hide, hence the negation.
    for (Control control :
         {Control::ImportPath, Control::Browse, Control::Load, Control::SelectFileLabel})
        m_observer->SetVisible(control, !hide);
}

// Called before a load starts, so that no second mode can be chosen meanwhile. ReleaseModeControls
// gives back the four mode buttons but not Pause and Download, which need enabling elsewhere.
void CPatchwellDlg::DisableModeControls()
{
    m_observer->SetEnabled(Control::Pause, false);
    m_observer->SetEnabled(Control::Download, false);
    for (Control control : {Control::RadioLoadFromDb, Control::RadioImportDb,
                            Control::RadioThirdParty, Control::RadioDownloadPatches})
        m_observer->SetEnabled(control, false);
}

// What a load does at its end, for a load that was stopped before it got there: the next
// mode button must still be able to start a load.
void CPatchwellDlg::ReleaseModeControls()
{
    m_observer->SetVisible(Control::LoadingLabel, false);
    for (Control control : {Control::RadioLoadFromDb, Control::RadioImportDb,
                            Control::RadioThirdParty, Control::RadioDownloadPatches})
        m_observer->SetEnabled(control, true);
}

CatalogueKind CPatchwellDlg::CheckedCatalogue() const
{
    switch (m_checkedMode) {
    case CheckedMode::LoadFromDb:
        return CatalogueKind::Windows;
    case CheckedMode::ImportDb:
        return CatalogueKind::Imported;
    case CheckedMode::ThirdParty:
        return CatalogueKind::ThirdParty;
    case CheckedMode::None:
    case CheckedMode::DownloadPatches:
        break;
    }
    // Neither browses a catalogue.
    return CatalogueKind::Downloaded;
}

void CPatchwellDlg::OnBnClickedLoadFromDb()
{
    m_checkedMode = CheckedMode::LoadFromDb;
    m_observer->SetText(Control::OsVersionLabel, u"Os Version"_s);
    if (m_engine->LoadHoldsCatalogue())
        return;
    HideImportControls(true);
    DisableModeControls();
    m_engine->LoadCatalogue(CatalogueKind::Windows);
}

void CPatchwellDlg::OnBnClickedImportDb()
{
    m_checkedMode = CheckedMode::ImportDb;
    m_observer->SetText(Control::OsVersionLabel, u"Os Version"_s);
    HideImportControls(false);
    if (m_engine->ClearCatalogue())
        ReleaseModeControls();
}

void CPatchwellDlg::OnBnClickedThirdParty()
{
    m_checkedMode = CheckedMode::ThirdParty;
    m_observer->SetText(Control::OsVersionLabel, u"Application Names"_s);
    if (m_engine->LoadHoldsCatalogue())
        return;
    HideImportControls(true);
    DisableModeControls();
    m_engine->LoadCatalogue(CatalogueKind::ThirdParty);
}

void CPatchwellDlg::OnBnClickedDownloadPatches()
{
    m_checkedMode = CheckedMode::DownloadPatches;
    // What the "Download Patches" listing leaves on screen is the list alone.
    for (Control control :
         {Control::Download, Control::ComboOsBit, Control::ComboOsVersion, Control::Search,
          Control::SelectAll, Control::Pause, Control::Load, Control::Browse, Control::ImportPath,
          Control::OsVersionLabel, Control::OsBitLabel})
        m_observer->SetVisible(control, false);
    // The mode buttons are disabled and the loading label is shown before the listing starts, so
    // that whatever the listing does to them at its end is not overwritten.
    for (Control control : {Control::RadioImportDb, Control::RadioLoadFromDb,
                            Control::RadioDownloadPatches, Control::RadioThirdParty})
        m_observer->SetEnabled(control, false);
    m_observer->SetVisible(Control::LoadingLabel, true);
    m_engine->ListDownloaded();
}

void CPatchwellDlg::OnCbnSelchangeOsBit()
{
    // Selecting the chosen item again puts its text into the edit field, which is what
    // the refill reads.
    m_comboOsBit->setCurrentIndex(m_comboOsBit->currentIndex());
    OnComboSelectionChange();
}

void CPatchwellDlg::OnCbnSelchangeOsVersion()
{
    // The chosen text has to be in the edit field before the filter reads it, just as for the
    // other box.
    m_comboOsVersion->setCurrentIndex(m_comboOsVersion->currentIndex());
    OnComboSelectionChange();
}

void CPatchwellDlg::OnComboSelectionChange()
{
    m_observer->SetChecked(Control::SelectAll, false);
    m_engine->Filter(CheckedCatalogue(), FilterFromChoices(m_comboOsBit->currentText(),
                                                           m_comboOsVersion->currentText()));
}

void CPatchwellDlg::OnEnChangeSearch()
{
    m_observer->SetChecked(Control::SelectAll, false);
    m_engine->Search(
        CheckedCatalogue(),
        FilterFromChoices(m_comboOsBit->currentText(), m_comboOsVersion->currentText()),
        m_editSearch->text());
}

void CPatchwellDlg::OnBnClickedSelectAll()
{
    // The box has already switched when clicked arrives, so this is the new state. It is applied
    // to the rows listed now; rows added later are not touched, and with an empty list nothing
    // happens.
    const bool checked = m_checkSelectAll->isChecked();
    for (int row = 0; row < m_listPatches->GetItemCount(); ++row)
        m_listPatches->SetCheck(row, checked);
}

} // namespace patchwell
