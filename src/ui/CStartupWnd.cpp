/*
 * Shows a small window of fixed size while the catalogues are fetched, without fetching anything
 * itself. Its owner drives it through ShowProgress, ShowNoServer and ShowFetching, and hears back
 * through cancelRequested and settingsRequested. The Cancel button, the close box and Escape lead
 * to Cancel, and the enabled state of that button records whether a request has already gone out.
 * The window refuses to close, so the owner has to hide or delete it.
 */
#include "ui/CStartupWnd.h"

#include "engine/EngineTexts.h"
#include "ui/Artwork.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace patchwell {

namespace {
constexpr int kIconSize = 48;
constexpr int kTextWidth = 380;
} // namespace

CStartupWnd::CStartupWnd(const QString& server, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint)
{
    setWindowTitle(QString::fromUtf16(kTitle));
    setWindowIcon(Artwork::ApplicationIcon());
    setAccessibleName(QString::fromUtf16(kTitle));
    setAccessibleDescription(u"Fetching the catalogues"_s);

    auto* icon = new QLabel(this);
    icon->setPixmap(Artwork::ApplicationIconPixmap(kIconSize, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    icon->setAccessibleName(u"Patchwell"_s);

    m_heading = new QLabel(u"Fetching the catalogues from %1"_s.arg(server), this);
    m_heading->setTextFormat(Qt::PlainText);
    QFont bold = m_heading->font();
    bold.setBold(true);
    m_heading->setFont(bold);
    m_files = new QLabel(u"Connecting..."_s, this);
    m_files->setTextFormat(Qt::PlainText);
    m_files->setWordWrap(true);
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName(u"Progress"_s);
    // A range from 0 to 0 turns a QProgressBar into a busy indicator.
    m_bar->setRange(0, 0);
    m_figures = new QLabel(this);
    m_figures->setTextFormat(Qt::PlainText);
    m_cancel = new QPushButton(u"Cancel"_s, this);
    m_cancel->setToolTip(u"Skip the rest of the fetch and open with the catalogues already here"_s);
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &CStartupWnd::Cancel);
    m_settings = new QPushButton(u"Settings..."_s, this);
    m_settings->setAutoDefault(false);
    m_settings->hide();
    connect(m_settings, &QPushButton::clicked, this, &CStartupWnd::settingsRequested);

    auto* texts = new QVBoxLayout;
    texts->addWidget(m_heading);
    texts->addWidget(m_files);
    texts->addWidget(m_bar);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_figures, 1);
    bottom->addWidget(m_settings);
    bottom->addWidget(m_cancel);
    texts->addLayout(bottom);
    auto* whole = new QHBoxLayout(this);
    whole->addWidget(icon);
    whole->addLayout(texts, 1);
    // Room for the four files that are fetched at once, so that the window keeps its size.
    m_files->setFixedSize(kTextWidth, 2 * m_files->fontMetrics().lineSpacing());
    m_files->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The size is frozen after the layout is filled and before the move below, which relies on
    // rect(). Later changes of text and buttons have to fit into it.
    setFixedSize(sizeHint());

    // Where the user is looking: the screen that holds the cursor.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // For an available area of 1920 by 1040 at the origin and a window of 460 by 120, the centres
    // are (959, 519) and (229, 59), so the window goes to (730, 460).
    if (screen)
        move(screen->availableGeometry().center() - rect().center());
}

void CStartupWnd::ShowProgress(const FetchProgress& progress)
{
    // With no file under way the counts decide: 0 of 4 ended reads "Connecting...", 4 of 4 reads
    // "Fetch ended".
    m_files->setText(progress.underWay.isEmpty()
                         ? (progress.ended < progress.files ? u"Connecting..."_s : u"Fetch ended"_s)
                         : progress.underWay.join(u", "_s));
    // No file's length is known before it arrives: the bar counts the files, and is a
    // busy one until the first has ended.
    if (progress.ended == 0) {
        m_bar->setRange(0, 0);
    } else {
        m_bar->setRange(0, progress.files);
        m_bar->setValue(progress.ended);
    }
    // Each arg fills the lowest marker left, so the calls must keep the order bytes, ended, files.
    QString figures = u"%1, %2 of %3 files"_s.arg(ByteText(progress.received))
                          .arg(progress.ended)
                          .arg(progress.files);
    if (progress.failed > 0)
        figures += u", %1 failed"_s.arg(progress.failed);
    m_figures->setText(figures);
}

// Turns the window into a choice between Settings and Continue. Continue is the Cancel button with
// another text, so the owner receives cancelRequested for it too.
void CStartupWnd::ShowNoServer()
{
    m_heading->setText(u"No console server is set"_s);
    m_files->setText(u"Set the console server in Settings to fetch the catalogues, or continue "
                     u"with the catalogues already here."_s);
    m_bar->hide();
    m_figures->clear();
    m_settings->show();
    m_settings->setDefault(true);
    m_cancel->setText(u"Continue"_s);
    m_cancel->setToolTip(u"Open the window with the catalogues already here"_s);
}

// Takes back what ShowNoServer changed on the bar and the buttons. It also enables the button that
// Cancel disabled; without that, a new fetch could not be cancelled by button, close box or
// Escape.
void CStartupWnd::ShowFetching(const QString& server)
{
    m_heading->setText(u"Fetching the catalogues from %1"_s.arg(server));
    m_files->setText(u"Connecting..."_s);
    m_bar->setRange(0, 0);
    m_bar->show();
    m_settings->hide();
    m_cancel->setText(u"Cancel"_s);
    m_cancel->setToolTip(u"Skip the rest of the fetch and open with the catalogues already here"_s);
    m_cancel->setEnabled(true);
}

void CStartupWnd::Cancel()
{
    // Disabled before the signal goes out: a directly connected slot may call ShowFetching, and
    // the button must then stay enabled.
    m_cancel->setEnabled(false);
    m_files->setText(u"Skipping the rest of the fetch..."_s);
    emit cancelRequested();
}

void CStartupWnd::closeEvent(QCloseEvent* event)
{
    // The event is refused even when close() is called from code; closing counts as a request to
    // cancel, made at most once while the button is disabled.
    event->ignore();
    if (m_cancel->isEnabled())
        Cancel();
}

void CStartupWnd::keyPressEvent(QKeyEvent* event)
{
    // Escape stops here even when the button is disabled, while other keys go on to the base
    // class.
    if (event->key() == Qt::Key_Escape) {
        if (m_cancel->isEnabled())
            Cancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace patchwell
