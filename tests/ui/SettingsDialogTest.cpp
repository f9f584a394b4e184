// The settings dialog, and the first start with no console server set anywhere.
#include "UiTestSupport.h"
#include "ui/CSettingsDlg.h"
#include "ui/CStartupWnd.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QProcessEnvironment Environment(const QTemporaryDir& folder)
{
    QProcessEnvironment environment;
    environment.insert(u"HOME"_s, folder.path());
    return environment;
}

QStringList Arguments(const QTemporaryDir& folder)
{
    return {u"patchwell"_s, u"--program-folder"_s, folder.path(), u"--parallel-downloads"_s,
            u"3"_s};
}

} // namespace

TEST(SettingsDialog, ShowsWhereEachValueComesFromAndSavesTheFile)
{
    QTemporaryDir folder;
    const SettingsOrigin origin(Arguments(folder), Environment(folder), folder.path());
    const SettingsResult start = origin.Resolve(false);
    ASSERT_TRUE(start.error.isEmpty());
    CSettingsDlg dialog(start.settings, origin);
    const QString file = folder.filePath(u"patchwell.ini"_s);
    EXPECT_EQ(dialog.File(), file);
    EXPECT_EQ(dialog.SourceLabel(u"server"_s)->text(), u"default"_s);
    EXPECT_EQ(dialog.SourceLabel(u"parallel-downloads"_s)->text(), u"option"_s);
    // What the option sets, the file could not change.
    EXPECT_FALSE(dialog.Field(u"parallel-downloads"_s)->isEnabled());
    EXPECT_EQ(qobject_cast<QSpinBox*>(dialog.Field(u"parallel-downloads"_s))->value(), 3);
    auto* server = qobject_cast<QLineEdit*>(dialog.Field(u"server"_s));
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(server->text().isEmpty()); // nobody chose the default address
    server->setText(u"console.test:8443"_s);
    qobject_cast<QSpinBox*>(dialog.Field(u"retries"_s))->setValue(4);
    qobject_cast<QLineEdit*>(dialog.Field(u"proxy"_s))->setText(u"system"_s);

    dialog.show();
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const QByteArray written = Bytes(file);
    EXPECT_TRUE(written.startsWith("[Patchwell]\n")) << written.toStdString();
    for (const char* line : {"server=console.test:8443\n", "retries=4\n", "proxy=system\n"})
        EXPECT_TRUE(written.contains(line)) << line;
    EXPECT_FALSE(written.contains("parallel-downloads"));
    EXPECT_EQ(dialog.Saved().server, u"console.test:8443"_s);
    EXPECT_EQ(dialog.Saved().retries, 4);
    EXPECT_EQ(dialog.Saved().parallelDownloads, 3);

    // A second look says where the values now come from.
    CSettingsDlg again(dialog.Saved(), origin);
    EXPECT_EQ(again.SourceLabel(u"server"_s)->text(), u"settings file"_s);
    EXPECT_EQ(qobject_cast<QLineEdit*>(again.Field(u"server"_s))->text(), u"console.test:8443"_s);
}

TEST(SettingsDialog, ASaveThatWouldNotStartLeavesTheFileAsItWasAndSaysWhy)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(u"patchwell.ini"_s);
    {
        QFile ini(file);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Patchwell]\nserver=console.test\n");
    }
    const QString notPem = folder.filePath(u"roots.txt"_s);
    {
        QFile roots(notPem);
        ASSERT_TRUE(roots.open(QIODevice::WriteOnly));
        roots.write("not a certificate\n");
    }
    const SettingsOrigin origin(Arguments(folder), Environment(folder), folder.path());
    CSettingsDlg dialog(origin.Resolve(false).settings, origin);
    qobject_cast<QLineEdit*>(dialog.Field(u"publisher-roots"_s))->setText(notPem);
    EXPECT_FALSE(dialog.Save());
    EXPECT_EQ(Bytes(file), QByteArray("[Patchwell]\nserver=console.test\n"));
    QString shown;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->accessibleName() == u"Error"_s)
            shown = label->text();
    }
    EXPECT_TRUE(shown.contains(u"holds no PEM certificate"_s)) << shown.toStdString();
}

TEST(FirstStart, NoServerSetAnywhereSaysSoInsteadOfFailureBoxes)
{
    QTemporaryDir folder;
    const SettingsOrigin origin(Arguments(folder), Environment(folder), folder.path());
    Settings settings = test::TemporarySettings(folder);
    settings.server = Settings::DefaultServer();
    CPatchwellDlg dialog(settings);
    dialog.SetSettingsOrigin(origin);
    test::BoxAnswerer answerer;
    QString heading;
    bool settingsOffered = false;
    QTimer::singleShot(0, [&] {
        CStartupWnd* window = dialog.StartupWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }));
        heading = window->Heading()->text();
        settingsOffered = window->SettingsButton()->isVisible();
        EXPECT_EQ(window->CancelButton()->text(), u"Continue"_s);
        window->CancelButton()->click();
    });
    EXPECT_EQ(dialog.RunStartupFetch(), 0);
    EXPECT_EQ(heading, u"No console server is set"_s);
    EXPECT_TRUE(settingsOffered);
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join(u" | "_s).toStdString();
}

TEST(SettingsDialog, AProxyPasswordIsNeverShownAndSavingKeepsIt)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(u"patchwell.ini"_s);
    {
        QFile ini(file);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Patchwell]\nproxy=http://user:secret@proxy.test:3128\n");
    }
    const SettingsOrigin origin(Arguments(folder), Environment(folder), folder.path());
    CSettingsDlg dialog(origin.Resolve(false).settings, origin);
    auto* proxy = qobject_cast<QLineEdit*>(dialog.Field(u"proxy"_s));
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->text(), u"http://proxy.test:3128"_s);
    for (QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
        EXPECT_FALSE(edit->text().contains(u"secret"_s));
        EXPECT_FALSE(edit->toolTip().contains(u"secret"_s));
    }
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(u"secret"_s));
    }
    qobject_cast<QSpinBox*>(dialog.Field(u"retries"_s))->setValue(1);
    ASSERT_TRUE(dialog.Save());
    EXPECT_TRUE(Bytes(file).contains("proxy=http://user:secret@proxy.test:3128\n"));
    EXPECT_EQ(dialog.Saved().proxy, u"http://user:secret@proxy.test:3128"_s);
    // A new address is the user's to type whole.
    CSettingsDlg again(dialog.Saved(), origin);
    qobject_cast<QLineEdit*>(again.Field(u"proxy"_s))->setText(u"http://other.test:8080"_s);
    ASSERT_TRUE(again.Save());
    EXPECT_FALSE(Bytes(file).contains("secret"));
}
