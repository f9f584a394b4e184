#pragma once

#include "transfer/RunObserver.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace patchwell {

// The small window of the start-up fetch, up from its first transfer until the main
// dialog shows: which console server, which files, how far, and a Cancel that skips the
// rest of the fetch. A window of its own, on the taskbar, so that a fetch that takes long
// is seen, can be found and can be given up.
class CStartupWnd final : public QWidget
{
    Q_OBJECT
public:
    static constexpr auto kTitle = u"Patchwell";

    explicit CStartupWnd(const QString& server, QWidget* parent = nullptr);

    void ShowProgress(const FetchProgress& progress);
    // No console server is set anywhere: says so, and offers the settings instead of a
    // fetch from an address nobody chose. Cancel becomes Continue (with what is here).
    void ShowNoServer();
    // A fetch from server begins (after ShowNoServer, once one is set).
    void ShowFetching(const QString& server);

    QLabel* Heading() const { return m_heading; }
    QLabel* Files() const { return m_files; }
    QLabel* Figures() const { return m_figures; }
    QProgressBar* Bar() const { return m_bar; }
    QPushButton* CancelButton() const { return m_cancel; }
    QPushButton* SettingsButton() const { return m_settings; }

signals:
    // Cancel, Escape or the window's close button: the rest of the fetch is not wanted.
    void cancelRequested();
    // The Settings button: the user sets the console server.
    void settingsRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Cancel();

    QLabel* m_heading = nullptr;
    QLabel* m_files = nullptr;
    QLabel* m_figures = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_settings = nullptr;
};

} // namespace patchwell
