// The window's own runs in the tree's history, and checked "Download Patches" rows moved
// to the trash, driven the way a user drives the real dialog.
#include "CatalogueFixture.h"
#include "QtPrinters.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "engine/EngineTexts.h"
#include "engine/PatchEngine.h"
#include "model/RunHistory.h"
#include "platform/Ed25519.h"
#include "transfer/DownloadFile.h"
#include "ui/CLastRunDlg.h"
#include "ui/CPatchwellDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/ResourceIds.h"

#include <QAbstractButton>
#include <QAction>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QTreeWidget>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// Keeps the event loop running while it waits, so the engine's results can reach the window. The
// limit is 30 seconds in place of qWaitFor's default of 5; on a timeout it returns false, so
// callers assert on it.
bool WaitUntil(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 30000);
}

// Every file below folder with its bytes, by its path there.
std::map<QString, QByteArray> FilesBelow(const QString& folder)
{
    std::map<QString, QByteArray> files;
    // Hidden files are included, so a leftover whose name starts with a dot would show up in the
    // comparisons too.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Paths relative to the folder let a file in the trash be compared directly with the same
        // file in the tree.
        files.emplace(QDir(folder).relativeFilePath(path), test::ReadBytes(path));
    }
    return files;
}

// Gives each test its own folder, signing key, databases and real dialog, and drives the dialog by
// clicks and keys. The usual path is DownloadTwoAndFailOne, then the "Download Patches" list, then
// a move to the trash; FilesBelow snapshots taken before and after show what changed on disk, and
// History what was recorded.
class TrashDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Settings settings = m_folder.settings;
        // The packages' addresses come from the databases written below, and the tests here do not
        // run the start-up fetch, so this need not be the test server.
        settings.server = u"127.0.0.1:9"_s;
        settings.registryFile = m_folder.Root() + u"/registry.ini"_s;
        settings.caFile = TestServer::Instance().CaFile();
        m_key = m_folder.Root() + u"/signing.pem"_s;
        m_publicKey = m_folder.Root() + u"/public.pem"_s;
#ifndef _WIN32
        // A new key pair for each test. The window gets the private half; the public half is used
        // only to verify what it signed.
        ASSERT_EQ(test::RunProgram(
                      {"openssl", "genpkey", "-algorithm", "ed25519", "-out", m_key.toStdString()}),
                  0);
        ASSERT_EQ(test::RunProgram({"openssl", "pkey", "-in", m_key.toStdString(), "-pubout",
                                    "-out", m_publicKey.toStdString()}),
                  0);
        settings.signingKey = m_key;
#endif
        m_settings = settings;
        // Must follow the assignment above, as OpenDialog builds the window from m_settings.
        OpenDialog();
        // The catalogue's packages on this run's HTTPS server.
        const QByteArray authority = TestServer::Instance().Authority().toUtf8();
        m_folder.WriteFixtureDatabases();
        for (const auto& [file, name] : {std::pair{DatabaseFile::Win10Patches, u"Win10_5678.ini"_s},
                                         std::pair{DatabaseFile::Win10Urls, u"Win10_1234.ini"_s}})
            m_folder.WriteDatabase(file, test::CatalogueFolder::Fixture(name)
                                             .replace("http://{server}", "https://" + authority)
                                             .replace("{server}", authority));
        // The listing of what the tree holds reads the third-party catalogue too.
        m_folder.WriteDatabase(DatabaseFile::ThirdPartyApps,
                               "[Applications]\ncnt=1\n1=Alpha Editor\n[Alpha Editor]\ncnt=1\n"
                               "UPD1=AE-1,Critical,SB-1,Editor fix\n");
        // The section name repeats the AE-1 of UPD1 above and the key repeats the application's
        // name, which ties the address to that update.
        m_folder.WriteDatabase(DatabaseFile::ThirdPartyUrls,
                               "[AE-1]\nAlpha Editor=http://127.0.0.1:9/packages/tp/ae1.msi\n");
    }

    // The window goes first, while its folder still exists and the server still behaves as the
    // test set it.
    void TearDown() override
    {
        m_dialog.reset();
        TestServer::Instance().Server().SetMisbehaviour({});
    }

    void OpenDialog()
    {
        // Destroys the old window before the new one is built; the assignment alone would build
        // the new one first, and two would be open at once.
        m_dialog.reset();
        m_dialog = std::make_unique<CPatchwellDlg>(m_settings);
        m_dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
    }

    // The sums are signed by the key given; the Windows build signs nothing, and writes
    // no signature.
    void ExpectSumsSigned(const std::map<QString, QByteArray>& tree) const
    {
#ifdef _WIN32
        EXPECT_EQ(tree.count(u"SHA256SUMS.sig"_s), 0u);
#else
        // Fatal, as at() throws for a missing file. The sums and the signature come from the same
        // snapshot, so they are checked as a pair.
        ASSERT_EQ(tree.count(u"SHA256SUMS.sig"_s), 1u);
        const Error why =
            VerifyEd25519(m_publicKey, tree.at(u"SHA256SUMS"_s), tree.at(u"SHA256SUMS.sig"_s));
        // An Error that converts to true means the signature did not verify, and Reason() says
        // why.
        EXPECT_FALSE(why) << why.Reason().toStdString();
#endif
    }

    QWidget* Item(int id) const
    {
        return m_dialog->GetDlgItem(id);
    }
    CSortListCtrl& List() const
    {
        return *m_dialog->m_listPatches;
    }
    PatchEngine& Engine() const
    {
        return m_dialog->engine();
    }
    QString Tree() const
    {
        return m_settings.programFolder + u"/RvWinUPD"_s;
    }
    QString Trash() const
    {
        return m_settings.programFolder + u"/trash"_s;
    }

    void Click(int id)
    {
        auto* button = qobject_cast<QAbstractButton*>(Item(id));
        ASSERT_NE(button, nullptr);
        // A click on a disabled button does nothing, so without this the test would only fail
        // later, in some wait.
        ASSERT_TRUE(button->isEnabled()) << id;
        // Aims near the left edge, where a radio button or check box has its indicator, so the
        // click counts even when the widget is wider than its label.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
    }

    // Serves the catalogue loads and the listing of the tree alike, so it waits until neither
    // runs, the engine has let go of the catalogue and the button can be used again.
    void WaitForLoad()
    {
        ASSERT_TRUE(WaitUntil([&] {
            return Item(kIdDownloadPatches)->isEnabled() && !Engine().LoadHoldsCatalogue() &&
                   !Engine().LoadRunning() && !Engine().ListingRunning();
        }));
    }

    // As a user comes back to the list: the window active again, the list in focus (the
    // offscreen platform gives no window back its activation when a box closes).
    void FocusList()
    {
        m_dialog->activateWindow();
        // Key presses and focus need an active window, and activation arrives asynchronously.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_dialog.get()));
        List().setFocus();
    }

    QStringList Urls() const
    {
        QStringList urls;
        // Column 9 holds the package's address, which the tests use to identify a row; column 10
        // holds its size.
        for (int row = 0; row < List().GetItemCount(); ++row)
            urls.append(List().GetItemText(row, 9));
        return urls;
    }

    int RowOf(const QString& url) const
    {
        // The first match, or -1 if the address is not listed.
        return static_cast<int>(Urls().indexOf(url));
    }

    std::vector<QJsonObject> History() const
    {
        // A history that cannot be read becomes an empty list, so the tests fail on its size and
        // not on a bad access.
        auto lines = ReadHistory(m_settings.programFolder);
        return lines ? std::move(*lines) : std::vector<QJsonObject>();
    }

    // The window downloads two packages and fails a third (404): the line the run leaves.
    void DownloadTwoAndFailOne()
    {
        Click(kIdLoadFromDb);
        WaitForLoad();
        std::vector<std::pair<std::string, std::string>> behaviour;
        // Stops at three packages; if the list has fewer that fit, the ASSERT after the loop ends
        // the test.
        for (int row = 0; row < List().GetItemCount() && m_chosen.size() < 3; ++row) {
            // Text that is not a plain number gives 0, and such a row is skipped below.
            const std::int64_t size = List().GetItemText(row, 10).toLongLong();
            const QString url = List().GetItemText(row, 9);
            // The server's rules go by path, so the scheme and the host are dropped from the
            // address.
            const std::string path =
                QUrl(DownloadAddress(url, PackageSource::Windows)).path().toStdString();
            // A rule is tied to a path, so two rows sharing one could not be given different
            // outcomes. The size must be positive since the server is told to send that many
            // bytes.
            if (size <= 0 || std::any_of(behaviour.begin(), behaviour.end(),
                                         [&](const auto& rule) { return rule.first == path; }))
                continue;
            m_chosen.push_back(url);
            // The size is read after the push: at 1 and 2 the rule is, for a 500-byte package,
            // "size=500"; at 3 it is the 404.
            behaviour.emplace_back(path, m_chosen.size() < 3 ? "size=" + std::to_string(size)
                                                             : std::string("fault=404"));
        }
        ASSERT_EQ(m_chosen.size(), 3u);
        TestServer::Instance().Server().SetMisbehaviour(behaviour);
        // Looks the row up again by its address and does not rely on a remembered row number.
        for (const QString& url : m_chosen)
            List().SetCheck(RowOf(url), true);
        // Set up before the click, since the failure box opens while the run is going on.
        test::BoxAnswerer answerer;
        Click(kIdDownload);
        // The status line starts with this word only once the run is over, even though one package
        // failed.
        ASSERT_TRUE(WaitUntil([&] {
            return m_dialog->m_staticRunStatus->text().startsWith(u"Downloaded"_s);
        })) << m_dialog->m_staticRunStatus->text().toStdString();
        EXPECT_EQ(answerer.texts, QStringList{u"Downloading Failed"_s});
    }

    // Declared first, so it is destroyed last and the folder outlives the window that uses it.
    test::CatalogueFolder m_folder;
    Settings m_settings;
    QString m_key;
    QString m_publicKey;
    std::unique_ptr<CPatchwellDlg> m_dialog;
    QStringList m_chosen; // two that arrive, then one that fails
};

TEST_F(TrashDialogTest, CheckedRowsGoToTheTrashWithTheManifestSumsSignatureAndHistory)
{
    // An ASSERT inside a helper leaves only the helper; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(DownloadTwoAndFailOne());
    // The window's run is in the history, as the command line's would be.
    const std::vector<QJsonObject> afterDownload = History();
    ASSERT_EQ(afterDownload.size(), 1u);
    const QJsonObject run = afterDownload.back();
    EXPECT_EQ(run[u"command"_s].toString(), u"download"_s);
    EXPECT_EQ(run[u"catalogues"_s].toArray(), QJsonArray{u"windows"_s});
    // One failure makes the whole run not ok, although two packages arrived.
    EXPECT_FALSE(run[u"ok"_s].toBool());
    EXPECT_EQ(run[u"downloaded"_s].toInt(), 2);
    EXPECT_EQ(run[u"failed"_s].toInt(), 1);
    // The state before the move, which the checks below compare with.
    const std::map<QString, QByteArray> tree = FilesBelow(Tree());
    QStringList packages; // the two package files, by their paths in the tree
    std::int64_t bytes = 0;
    for (const auto& [path, content] : tree) {
        if (!path.contains(u'/'))
            continue; // MANIFEST.jsonl, SHA256SUMS and its signature
        packages.append(path);
        bytes += content.size();
    }
    ASSERT_EQ(packages.size(), 2);
    QStringList added;
    for (const QJsonValue& path : run[u"added"_s].toArray())
        added.append(path.toString());
    // The run lists files in its own order, while packages is already sorted because it was filled
    // from a map.
    added.sort();
    EXPECT_EQ(added, packages);
    // Only what arrived counts; the failed package adds nothing.
    EXPECT_EQ(run[u"bytes"_s].toInteger(), bytes);
    const QJsonArray failures = run[u"failures"_s].toArray();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].toObject()[u"reason"_s].toString(), u"HTTP status 404"_s);

    Click(kIdDownloadPatches);
    WaitForLoad();
    // The list shows what the tree holds, so the package that failed has no row.
    ASSERT_EQ(List().GetItemCount(), 2);
    // The package that goes, and the one that stays.
    const int goingRow = 0;
    const QString goingUrl = List().GetItemText(goingRow, 9);
    const QString keptUrl = List().GetItemText(1, 9);
    const QString going = QUrl(goingUrl).fileName();
    // The slash before the name keeps a file from matching one whose name merely ends the same
    // way: "b.msu" does not match "x/ab.msu".
    const auto pathOf = [&](const QString& name) {
        for (const QString& path : packages) {
            if (path.endsWith(u'/' + name))
                return path;
        }
        return QString();
    };
    const QString goingPath = pathOf(going);
    const QString keptPath = pathOf(QUrl(keptUrl).fileName());
    ASSERT_FALSE(goingPath.isEmpty());
    ASSERT_FALSE(keptPath.isEmpty());
    List().SetCheck(goingRow, true);

    // The Delete key on the list asks first; No changes nothing.
    FocusList();
    {
        // Its block limits the answer No to this one key press.
        test::BoxAnswerer no(QMessageBox::No);
        QTest::keyClick(&List(), Qt::Key_Delete);
        ASSERT_EQ(no.texts.size(), 1);
        EXPECT_EQ(no.texts.front(),
                  u"Move 1 package (%1) to the trash?"_s.arg(ByteText(tree.at(goingPath).size())));
    }
    EXPECT_FALSE(Engine().TrashRunning());
    // The whole tree is compared, so a manifest, sums file or signature rewritten without need
    // would fail too.
    EXPECT_EQ(FilesBelow(Tree()), tree);
    EXPECT_FALSE(QFileInfo::exists(Trash()));
    EXPECT_EQ(List().GetItemCount(), 2);

    // Yes: the package moves, bytes and path kept, and the row leaves the list.
    {
        test::BoxAnswerer yes(QMessageBox::Yes);
        FocusList();
        QTest::keyClick(&List(), Qt::Key_Delete);
        ASSERT_EQ(yes.texts.size(), 1);
        // The list is disabled during the move, so it takes both conditions to say that the move
        // is over and the window is usable again.
        ASSERT_TRUE(WaitUntil([&] { return !Engine().TrashRunning() && List().isEnabled(); }));
        // Handles whatever is still queued, so that a late box is counted by the next check.
        QCoreApplication::processEvents();
        EXPECT_EQ(yes.texts.size(), 1) << yes.texts.join(u'|').toStdString();
    }
    EXPECT_EQ(Urls(), QStringList{keptUrl});
    // One run makes one folder in the trash, and the package keeps its tree path below it.
    const QStringList trashFolders = QDir(Trash()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(trashFolders.size(), 1);
    const std::map<QString, QByteArray> trashed = FilesBelow(Trash() + u'/' + trashFolders[0]);
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(trashed.begin()->first, goingPath);
    EXPECT_EQ(trashed.begin()->second, tree.at(goingPath));
    const std::map<QString, QByteArray> left = FilesBelow(Tree());
    EXPECT_EQ(left.count(goingPath), 0u);
    EXPECT_EQ(left.at(keptPath), tree.at(keptPath));
    EXPECT_TRUE(m_dialog->m_staticRunStatus->text().startsWith(u"Moved 1 package, "_s))
        << m_dialog->m_staticRunStatus->text().toStdString();

    // The manifest and the sums list the kept package alone, and the sums are signed anew.
    const QByteArray manifest = left.at(u"MANIFEST.jsonl"_s);
    const QByteArray sums = left.at(u"SHA256SUMS"_s);
    EXPECT_FALSE(manifest.contains(goingPath.toUtf8()));
    EXPECT_TRUE(manifest.contains(keptPath.toUtf8()));
    // One line for each package, so a single newline means that only the kept one is listed.
    EXPECT_EQ(sums.count('\n'), 1);
    EXPECT_TRUE(sums.contains(keptPath.toUtf8()));
    EXPECT_NE(sums, tree.at(u"SHA256SUMS"_s));
    ExpectSumsSigned(left);

    // The history's line is prune's.
    const std::vector<QJsonObject> history = History();
    ASSERT_EQ(history.size(), 2u);
    const QJsonObject prune = history.back();
    EXPECT_EQ(prune[u"command"_s].toString(), u"prune"_s);
    EXPECT_TRUE(prune[u"ok"_s].toBool());
    // The path as it is in the tree, while the trash field further down holds the full folder it
    // went to.
    EXPECT_EQ(prune[u"pruned"_s].toArray(), QJsonArray{goingPath});
    EXPECT_EQ(prune[u"prunedBytes"_s].toInteger(), tree.at(goingPath).size());
    EXPECT_EQ(prune[u"trash"_s].toString(), Trash() + u'/' + trashFolders[0]);

    // Listed again, the trashed package does not come back.
    Click(kIdDownloadPatches);
    WaitForLoad();
    EXPECT_EQ(Urls(), QStringList{keptUrl});

    // The window closed and opened again: the last run view reads what happened.
    OpenDialog();
    CLastRunDlg lastRun(m_settings.programFolder, m_dialog.get());
    QTreeWidget* runs = lastRun.Runs();
    // Newest first, the reverse of the history: row 0 is the prune, row 1 the download.
    ASSERT_EQ(runs->topLevelItemCount(), 2);
    EXPECT_EQ(runs->topLevelItem(0)->text(1), u"prune downloaded"_s);
    EXPECT_EQ(runs->topLevelItem(0)->text(2),
              u"1 moved to the trash, "_s + ByteText(tree.at(goingPath).size()));
    EXPECT_EQ(runs->topLevelItem(1)->text(1), u"download windows"_s);
    // Selecting a run fills the lower list with its failures, here the single 404.
    runs->setCurrentItem(runs->topLevelItem(1));
    ASSERT_EQ(lastRun.List()->topLevelItemCount(), 1);
    EXPECT_EQ(lastRun.List()->topLevelItem(0)->text(0),
              QDir::toNativeSeparators(failures[0].toObject()[u"what"_s].toString()));
    EXPECT_EQ(lastRun.List()->topLevelItem(0)->text(1), u"HTTP status 404"_s);
}

TEST_F(TrashDialogTest, AnotherAccountsPackageStaysAndSaysWhyAChangedOneStillGoes)
{
#ifdef _WIN32
    GTEST_SKIP() << test::kNoPlantedObjects;
#else
    ASSERT_NO_FATAL_FAILURE(DownloadTwoAndFailOne());
    Click(kIdDownloadPatches);
    WaitForLoad();
    ASSERT_EQ(List().GetItemCount(), 2);
    const auto pathOf = [&](int row) {
        for (const auto& [path, content] : FilesBelow(Tree())) {
            if (path.endsWith(u'/' + QUrl(List().GetItemText(row, 9)).fileName()))
                return path;
        }
        return QString();
    };
    // The first row's package now belongs to another account; the second's bytes changed
    // since they were recorded.
    const QString foreign = pathOf(0);
    const QString changed = pathOf(1);
    ASSERT_FALSE(foreign.isEmpty());
    ASSERT_FALSE(changed.isEmpty());
    // Giving a file to another account takes root's rights on Linux; without them the test stops
    // here.
    ASSERT_EQ(test::RunProgram({"chown", "12345:12345", (Tree() + u'/' + foreign).toStdString()}),
              0);
    {
        // The block closes the file and so flushes the added bytes before the snapshot below reads
        // them.
        QFile file(Tree() + u'/' + changed);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("changed");
    }
    // Taken after the change, so the size in the question and the bytes in the trash are expected
    // with the added text.
    const std::map<QString, QByteArray> tree = FilesBelow(Tree());
    std::map<QString, QByteArray> around = FilesBelow(m_folder.Root());
    const QString foreignUrl = List().GetItemText(0, 9);
    List().SetCheck(0, true);
    List().SetCheck(1, true);
    {
        test::BoxAnswerer yes(QMessageBox::Yes);
        QString detail;
        // Called for both boxes, so what remains is the detail of the second, the report.
        yes.before = [&](QMessageBox& box) { detail = box.informativeText(); };
        m_dialog->TrashAction()->trigger();
        // Only this user's package is counted; the other is named afterwards, with why.
        ASSERT_TRUE(WaitUntil([&] { return yes.texts.size() == 2; })) << yes.texts.size();
        EXPECT_EQ(yes.texts[0],
                  u"Move 1 package (%1) to the trash?"_s.arg(ByteText(tree.at(changed).size())));
        EXPECT_EQ(yes.texts[1], u"Not every checked package could be moved to the trash."_s);
        EXPECT_EQ(detail, QDir::toNativeSeparators(foreign) +
                              u": another account's file, left where it is"_s);
        ASSERT_TRUE(WaitUntil([&] { return !Engine().TrashRunning() && List().isEnabled(); }));
    }
    EXPECT_EQ(QFileInfo(Tree() + u'/' + foreign).ownerId(), 12345u);
    EXPECT_EQ(Urls(), QStringList{foreignUrl});
    const QStringList trashFolders = QDir(Trash()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(trashFolders.size(), 1);
    const std::map<QString, QByteArray> trashed = FilesBelow(Trash() + u'/' + trashFolders[0]);
    // Equality of the maps also shows that the other account's package did not get into the trash.
    EXPECT_EQ(trashed, (std::map<QString, QByteArray>{{changed, tree.at(changed)}}));
    const std::map<QString, QByteArray> left = FilesBelow(Tree());
    ExpectSumsSigned(left);
    EXPECT_FALSE(left.at(u"SHA256SUMS"_s).contains(changed.toUtf8()));
    // Outside the tree and the trash only the history changed.
    std::map<QString, QByteArray> after = FilesBelow(m_folder.Root());
    const QString program = QDir(m_folder.Root()).relativeFilePath(m_settings.programFolder);
    // The same paths are dropped from both snapshots, so the comparison covers the rest of the
    // folder, such as the databases, the settings and the keys.
    for (auto* files : {&after, &around}) {
        std::erase_if(*files, [&](const auto& file) {
            return file.first.startsWith(program + u"/RvWinUPD/"_s) ||
                   file.first.startsWith(program + u"/trash/"_s) ||
                   file.first == program + u"/history.jsonl"_s;
        });
    }
    EXPECT_EQ(after, around);
    const QJsonObject line = History().back();
    EXPECT_EQ(line[u"command"_s].toString(), u"prune"_s);
    // A package left behind makes the run not ok, even though the other was moved.
    EXPECT_FALSE(line[u"ok"_s].toBool());
    EXPECT_EQ(line[u"pruned"_s].toArray(), QJsonArray{changed});
    EXPECT_EQ(
        line[u"failures"_s].toArray(),
        (QJsonArray{QJsonObject{{u"what"_s, foreign},
                                {u"reason"_s, u"another account's file, left where it is"_s}}}));
#endif
}

TEST_F(TrashDialogTest, AMoveStoppedHalfWayLeavesSumsSignedAndTheStayingRowListed)
{
#ifdef _WIN32
    GTEST_SKIP()
        << "the move is stopped half-way by an immutable folder (chattr +i), which is Linux's";
#else
    ASSERT_NO_FATAL_FAILURE(DownloadTwoAndFailOne());
    Click(kIdDownloadPatches);
    WaitForLoad();
    ASSERT_EQ(List().GetItemCount(), 2);
    QString first;
    QString second;
    for (const auto& [path, content] : FilesBelow(Tree())) {
        if (path.endsWith(u'/' + QUrl(List().GetItemText(0, 9)).fileName()))
            first = path;
        if (path.endsWith(u'/' + QUrl(List().GetItemText(1, 9)).fileName()))
            second = path;
    }
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    // Nothing leaves an immutable folder, not even for root.
    const std::string held = (Tree() + u'/' + second.section(u'/', 0, -2)).toStdString();
    ASSERT_EQ(test::RunProgram({"chattr", "+i", held}), 0);
    // Clears the flag in its destructor, so this also happens when an ASSERT leaves the test
    // early. Otherwise the temporary folder could not be removed.
    struct LetGo
    {
        std::string folder;
        ~LetGo() { test::RunProgram({"chattr", "-i", folder}); }
    } letGo{held};
    const QString secondUrl = List().GetItemText(1, 9);
    List().SetCheck(0, true);
    List().SetCheck(1, true);
    {
        test::BoxAnswerer yes(QMessageBox::Yes);
        m_dialog->TrashAction()->trigger();
        // The question, then the report that one package stayed; the first had already been moved
        // by then.
        ASSERT_TRUE(WaitUntil([&] { return yes.texts.size() == 2; })) << yes.texts.size();
        EXPECT_EQ(yes.texts[1], u"Not every checked package could be moved to the trash."_s);
        ASSERT_TRUE(WaitUntil([&] { return !Engine().TrashRunning() && List().isEnabled(); }));
    }
    const std::map<QString, QByteArray> left = FilesBelow(Tree());
    EXPECT_EQ(left.count(first), 0u);
    EXPECT_EQ(left.count(second), 1u);
    // Only the row whose file really left is taken out, so the list still matches the tree.
    EXPECT_EQ(Urls(), QStringList{secondUrl});
    // The sums were rewritten before the move stopped: their signature is over them.
    ExpectSumsSigned(left);
    const QJsonObject line = History().back();
    EXPECT_FALSE(line[u"ok"_s].toBool());
    // The history names the package that moved before the stop, not the two that were checked.
    EXPECT_EQ(line[u"pruned"_s].toArray(), QJsonArray{first});
#endif
}

} // namespace
} // namespace patchwell
