#pragma once

#include "platform/Settings.h"
#include "ui/CPatchwellDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace patchwell::test {

// The screens of the offscreen platform in the window's tests (UiTestMain.cpp): a desk's,
// and a small one at a scale of 1.5, on which the window at its designed size does not fit.
inline constexpr auto kDeskScreen = "Desk";
inline constexpr auto kSmallScreen = "Small";

// Settings that keep every folder of the dialog inside one temporary folder.
inline Settings TemporarySettings(const QTemporaryDir& folder)
{
    Settings settings;
    settings.server = QStringLiteral("127.0.0.1:9");
    settings.docsHost = QStringLiteral("docs.invalid");
    settings.programFolder = folder.path();
    settings.plainFolder = folder.path() + QStringLiteral("/wq");
    settings.registryFile = folder.path() + QStringLiteral("/registry.ini");
    settings.key = Settings::DefaultKey();
    return settings;
}

// A test with the dialog shown on the offscreen platform, its folders in a temporary one.
class ShownDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_dialog = std::make_unique<CPatchwellDlg>(TemporarySettings(m_folder));
        m_dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
    }

    QTemporaryDir m_folder;
    std::unique_ptr<CPatchwellDlg> m_dialog;
};

// Answers every message box that opens while it lives, from inside the box's own event
// loop, and remembers the texts in order.
class BoxAnswerer
{
public:
    explicit BoxAnswerer(QMessageBox::StandardButton press = QMessageBox::Ok) : m_press(press)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || m_answering)
                return;
            m_answering = true;
            texts.append(box->text());
            if (before)
                before(*box);
            QAbstractButton* button = box->button(m_press);
            if (!button)
                button = box->buttons().value(0);
            button->click();
            m_answering = false;
        });
        m_timer.start(5);
    }

    QStringList texts;
    // Runs with each box before it is answered.
    std::function<void(QMessageBox&)> before;

private:
    QMessageBox::StandardButton m_press;
    // Set while `before` runs, which may open an event loop of its own.
    bool m_answering = false;
    QTimer m_timer;
};

} // namespace patchwell::test
