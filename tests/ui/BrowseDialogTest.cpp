// The browsing controls of the real dialog, driven the way a user drives them.
#include "CatalogueFixture.h"
#include "QtPrinters.h"
#include "TestServer.h"
#include "cli/CliProcess.h"
#include "engine/PatchEngine.h"
#include "ui/CPatchwellDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/ResourceIds.h"

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "engine/EngineTexts.h"
#include "transfer/DownloadFile.h"
#include "ui/PatchListModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr int kModeButtonIds[] = {kIdLoadFromDb, kIdImportDb, kIdThirdParty, kIdDownloadPatches};

bool WaitUntil(const std::function<bool()>& condition)
{
    for (int waited = 0; waited < 30000; waited += 5) {
        if (condition())
            return true;
        QTest::qWait(5);
    }
    return condition();
}

class BrowseDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Settings settings = m_folder.settings;
        settings.server = u"127.0.0.1:9"_s;
        settings.registryFile = m_folder.Root() + u"/registry.ini"_s;
        // The packages come from this run's HTTPS server.
        settings.caFile = TestServer::Instance().CaFile();
        m_dialog = std::make_unique<CPatchwellDlg>(settings);
        m_dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
        // Whatever the start-up did to the program folder, the databases are these.
        m_folder.WriteFixtureDatabases();
        // A message box would wait for an answer: answer it, and remember what it said.
        QObject::connect(&m_boxCloser, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    m_messages.append(box->text());
                    box->accept();
                }
            }
        });
        m_boxCloser.start(10);
    }

    void TearDown() override
    {
        m_boxCloser.stop();
        m_dialog.reset();
    }

    QWidget* Item(int id) const { return m_dialog->GetDlgItem(id); }
    CSortListCtrl& List() const { return *m_dialog->m_listPatches; }
    PatchEngine& Engine() const { return m_dialog->engine(); }

    void Click(int id)
    {
        auto* button = qobject_cast<QAbstractButton*>(Item(id));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << id;
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
    }

    bool ModeButtonsEnabled() const
    {
        for (int id : kModeButtonIds) {
            if (!Item(id)->isEnabled())
                return false;
        }
        return true;
    }

    void WaitForLoad()
    {
        ASSERT_TRUE(WaitUntil([&] {
            return ModeButtonsEnabled() && !Engine().LoadHoldsCatalogue() &&
                   !Engine().LoadRunning() && !Engine().ListingRunning();
        }));
    }

    // Chooses the item as a user does with the arrow keys: one step down onto it.
    void ChooseComboItem(QComboBox* combo, const QString& text)
    {
        const int index = combo->findText(text);
        ASSERT_GT(index, 0) << text.toStdString();
        combo->setCurrentIndex(index - 1);
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down);
        ASSERT_EQ(combo->currentText(), text);
    }

    std::vector<QStringList> Rows() const
    {
        std::vector<QStringList> rows;
        for (int row = 0; row < List().GetItemCount(); ++row)
            rows.push_back(List().GetRowTexts(row));
        return rows;
    }

    int CheckedRows() const
    {
        int checked = 0;
        for (int row = 0; row < List().GetItemCount(); ++row)
            checked += List().GetCheck(row) ? 1 : 0;
        return checked;
    }

    // The rows are numbered 1, 2, 3... and each satisfies the condition.
    static void ExpectRows(const std::vector<QStringList>& rows,
                           const std::function<bool(const QStringList&)>& condition)
    {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].value(0), QString::number(i + 1));
            EXPECT_TRUE(condition(rows[i])) << rows[i].join(u" | "_s).toStdString();
        }
    }

    test::CatalogueFolder m_folder;
    std::unique_ptr<CPatchwellDlg> m_dialog;
    QTimer m_boxCloser;
    QStringList m_messages;
};

TEST_F(BrowseDialogTest, CombosSearchAndSelectAll)
{
    m_folder.PlacePackage(u"KB1001"_s, u"WIN10X6422H2"_s, u"kb1001-x64.msu"_s, 2048);
    Click(kIdLoadFromDb);
    WaitForLoad();
    const std::vector<QStringList> loaded = Rows();
    ASSERT_GT(loaded.size(), 5u);

    // A combo change: X64 alone, numbered afresh, in catalogue order.
    ChooseComboItem(m_dialog->m_comboOsBit, u"X64"_s);
    const std::vector<QStringList> x64 = Rows();
    ASSERT_FALSE(x64.empty());
    EXPECT_LT(x64.size(), loaded.size());
    ExpectRows(x64, [](const QStringList& row) { return row[1] == u"X64"_s; });

    // Select All checks every row; a keystroke that leaves the list clears only the box.
    m_dialog->m_checkSelectAll->click();
    EXPECT_EQ(CheckedRows(), int(x64.size()));
    QLineEdit* search = m_dialog->m_editSearch;
    search->setFocus();
    for (const char* typed : {"k", "b"}) {
        QTest::keyClicks(search, QString::fromLatin1(typed));
        EXPECT_FALSE(m_dialog->m_checkSelectAll->isChecked()) << typed;
        EXPECT_EQ(Rows(), x64) << typed;
        EXPECT_EQ(CheckedRows(), int(x64.size())) << typed;
    }
    // The third character rebuilds the list, unchecked.
    QTest::keyClicks(search, u"1"_s);
    const std::vector<QStringList> kb1 = Rows();
    ASSERT_FALSE(kb1.empty());
    EXPECT_EQ(CheckedRows(), 0);
    ExpectRows(kb1, [](const QStringList& row) {
        return row[1] == u"X64"_s && row[3].contains(u"KB1"_s);
    });
    // Each further character rebuilds it again.
    QTest::keyClicks(search, u"001"_s);
    const std::vector<QStringList> kb1001 = Rows();
    ASSERT_EQ(kb1001.size(), 1u);
    EXPECT_EQ(kb1001[0].mid(0, 4), (QStringList{u"1"_s, u"X64"_s, u"WIN11_22H2"_s, u"KB1001"_s}));

    // Clearing the box lists by the combos alone.
    m_dialog->m_checkSelectAll->click();
    search->clear();
    EXPECT_FALSE(m_dialog->m_checkSelectAll->isChecked());
    EXPECT_EQ(Rows(), x64);
    EXPECT_EQ(CheckedRows(), 0);

    // The version combo narrows further; the search then works within both.
    ChooseComboItem(m_dialog->m_comboOsVersion, u"WIN10_22H2"_s);
    const std::vector<QStringList> win10 = Rows();
    ASSERT_FALSE(win10.empty());
    ExpectRows(win10, [](const QStringList& row) {
        return row[1] == u"X64"_s && row[2].contains(u"WIN10_22H2"_s);
    });
    QTest::keyClicks(search, u"kb1"_s);
    const std::vector<QStringList> shown = Rows();
    ASSERT_FALSE(shown.empty());
    ExpectRows(shown, [](const QStringList& row) {
        return row[1] == u"X64"_s && row[2].contains(u"WIN10_22H2"_s) && row[3].contains(u"KB1"_s);
    });

    // The command line gives the same rows for the same texts.
    QProcess cli;
    cli.start(test::CliBinary(),
              {u"--program-folder"_s, m_folder.settings.programFolder, u"--plain-folder"_s,
               m_folder.settings.plainFolder, u"--server"_s, u"127.0.0.1:9"_s, u"list"_s,
               u"windows"_s, u"--bit"_s, u"X64"_s, u"--version"_s, u"WIN10_22H2"_s, u"--search"_s,
               u"kb1"_s},
              test::kCliChannels);
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    std::vector<QStringList> printed;
    for (const QString& line :
         QString::fromUtf8(cli.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
        printed.push_back(line.split(u'\t'));
    EXPECT_EQ(printed, shown);
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join(u", "_s).toStdString();
}

TEST_F(BrowseDialogTest, DownloadPatchesListsWhatIsOnDiskOnce)
{
    m_folder.WriteDatabase(DatabaseFile::ThirdPartyApps,
                           "[Applications]\ncnt=1\n1=Alpha Editor\n[Alpha Editor]\ncnt=1\n"
                           "UPD1=AE-1,Critical,SB-1,Editor fix\n");
    m_folder.WriteDatabase(DatabaseFile::ThirdPartyUrls,
                           "[AE-1]\nAlpha Editor=http://127.0.0.1:9/packages/tp/ae1.msi\n");
    {
        QFile sizes(SizeCachePath(m_folder.settings));
        ASSERT_TRUE(sizes.open(QIODevice::Append));
        sizes.write("[AE-1]\nAlpha Editor=4096\n");
    }
    m_folder.PlacePackage(u"KB1001"_s, u"WIN10X6422H2"_s, u"kb1001-x64.msu"_s, 2048);
    m_folder.PlacePackage(u"KB9001"_s, u"WIN11_23H2_X64"_s, u"kb9001.msu"_s, 11000);
    m_folder.PlacePackage(u"Alpha Editor"_s, u"AE-1"_s, u"ae1.msi"_s, 4096);

    Click(kIdLoadFromDb);
    WaitForLoad();
    Click(kIdImportDb);
    ASSERT_TRUE(Item(kIdSelectFileLabel)->isVisible());

    const QStringList expected = {
        u"http://127.0.0.1:9/packages/kb1001-x64.msu"_s,
        u"http://127.0.0.1:9/packages/tp/ae1.msi"_s,
        u"https://127.0.0.1:9/packages/kb9001.msu"_s,
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Click(kIdDownloadPatches);
        // The list is the only browsing control left; the mode buttons wait for the run.
        for (int id :
             {kIdDownload, kIdComboOsBit, kIdComboOsVersion, kIdSearch, kIdSelectAll, kIdPause,
              kIdLoad, kIdBrowse, kIdImportPath, kIdOsVersionLabel, kIdOsBitLabel})
            EXPECT_FALSE(Item(id)->isVisible()) << id;
        EXPECT_TRUE(Item(kIdSelectFileLabel)->isVisible());
        EXPECT_FALSE(ModeButtonsEnabled());
        EXPECT_TRUE(Item(kIdLoadingLabel)->isVisible());

        WaitForLoad();
        EXPECT_FALSE(Item(kIdLoadingLabel)->isVisible());
        const std::vector<QStringList> rows = Rows();
        QStringList urls;
        for (const QStringList& row : rows)
            urls.append(row.value(9));
        EXPECT_EQ(urls, expected);
        ExpectRows(rows, [](const QStringList& row) { return row.value(4).isEmpty(); });
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[1].mid(1, 3), (QStringList{QString(), u"Alpha Editor"_s, u"AE-1"_s}));
        EXPECT_EQ(rows[2].mid(1, 3), (QStringList{u"X64"_s, u"WIN11_23H2_X64"_s, u"KB9001"_s}));
        EXPECT_EQ(CheckedRows(), 0);
        EXPECT_TRUE(qobject_cast<QAbstractButton*>(Item(kIdDownloadPatches))->isChecked());
    }
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join(u", "_s).toStdString();
}

TEST_F(BrowseDialogTest, SortingDuringARunChangesNeitherWhatIsDownloadedNorWhereMarksGo)
{
    ConsoleServer& server = TestServer::Instance().Server();
    // Slow packages, so that the run is still at work when the list is sorted.
    server.SetMisbehaviour({{"/packages/", "size=3000&latency=300"}});
    const QByteArray authority = TestServer::Instance().Authority().toUtf8();
    for (const auto& [file, name] : {std::pair{DatabaseFile::Win10Patches, u"Win10_5678.ini"_s},
                                     std::pair{DatabaseFile::Win10Urls, u"Win10_1234.ini"_s}})
        m_folder.WriteDatabase(file, test::CatalogueFolder::Fixture(name)
                                         .replace("http://{server}", "https://" + authority)
                                         .replace("{server}", authority));
    // The size list agrees with what the server sends: a length that disagrees fails.
    test::WriteBytes(SizeCachePath(m_folder.settings),
                     QString::fromLatin1(test::CatalogueFolder::Fixture(u"PatchSize.ini"_s))
                         .replace(QRegularExpression(u"=[0-9]+"_s), u"=3000"_s)
                         .toLatin1());
    Click(kIdLoadFromDb);
    WaitForLoad();
    ASSERT_GE(List().GetItemCount(), 4);

    // Rows 2 to 4 checked; their serials and addresses, as listed. The server is the
    // whole program's: other tests may have fetched the same packages before.
    QMap<QString, QString> urlOfSerial;
    std::map<std::string, int> requestsBefore;
    for (int row = 1; row <= 3; ++row) {
        List().SetCheck(row, true);
        urlOfSerial.insert(List().GetItemText(row, 0), List().GetItemText(row, 9));
        const std::string path = QUrl(List().GetItemText(row, 9)).path().toStdString();
        requestsBefore[path] = server.RequestCount(path);
    }
    Click(kIdDownload);
    ASSERT_TRUE(WaitUntil([&] { return !m_dialog->m_staticStatus->text().isEmpty(); }));
    // Held before its next package, the run waits while the list is sorted by serial,
    // highest first, and then by KB article.
    Click(kIdPause);
    List().OnColumnClick(0);
    List().OnColumnClick(0);
    ASSERT_EQ(List().GetItemText(0, 0), QString::number(List().GetItemCount()));
    Click(kIdPause);
    List().OnColumnClick(3);
    ASSERT_TRUE(WaitUntil([&] { return Item(kIdDownload)->isEnabled(); }));

    int downloaded = 0;
    for (int row = 0; row < List().GetItemCount(); ++row) {
        const QString serial = List().GetItemText(row, 0);
        const QVariant mark = List()
                                  .Model()
                                  .index(row, PatchListModel::kMarkColumn)
                                  .data(Qt::AccessibleDescriptionRole);
        if (!urlOfSerial.contains(serial)) {
            EXPECT_TRUE(mark.toString().isEmpty()) << serial.toStdString();
            continue;
        }
        // The row that was checked holds the mark, and its address is the one it had.
        EXPECT_EQ(mark.toString(), u"Downloaded"_s) << serial.toStdString();
        EXPECT_EQ(List().GetItemText(row, 9), urlOfSerial.value(serial));
        ++downloaded;
    }
    EXPECT_EQ(downloaded, 3);
    // Each package fetched once, whatever the sorting did.
    for (const QString& url : urlOfSerial) {
        const std::string path = QUrl(url).path().toStdString();
        EXPECT_EQ(server.RequestCount(path), requestsBefore[path] + 1) << path;
    }
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join(u'|').toStdString();
    server.SetMisbehaviour({});
}

// The catalogue's packages on this run's HTTPS server, each path answered as asked.
void ServeFixturePackagesOverHttps(test::CatalogueFolder& folder)
{
    const QByteArray authority = TestServer::Instance().Authority().toUtf8();
    for (const auto& [file, name] : {std::pair{DatabaseFile::Win10Patches, u"Win10_5678.ini"_s},
                                     std::pair{DatabaseFile::Win10Urls, u"Win10_1234.ini"_s}})
        folder.WriteDatabase(file, test::CatalogueFolder::Fixture(name)
                                       .replace("http://{server}", "https://" + authority)
                                       .replace("{server}", authority));
}

// The path the server is asked for, as the download forms the address.
std::string PathOf(const QString& url)
{
    return QUrl(DownloadAddress(url, PackageSource::Windows)).path().toStdString();
}

TEST_F(BrowseDialogTest, TheRunSaysHowFarItGotAndEndsWithItsSummary)
{
    ConsoleServer& server = TestServer::Instance().Server();
    ServeFixturePackagesOverHttps(m_folder);
    Click(kIdLoadFromDb);
    WaitForLoad();
    // Three packages of known size: two that come slowly, at their listed length, and one
    // that is missing.
    std::vector<int> chosen;
    std::vector<std::pair<std::string, std::string>> behaviour;
    std::int64_t total = 0;
    for (int row = 0; row < List().GetItemCount() && chosen.size() < 3; ++row) {
        const std::int64_t size = List().GetItemText(row, 10).toLongLong();
        const std::string path = PathOf(List().GetItemText(row, 9));
        if (size <= 0 || std::any_of(behaviour.begin(), behaviour.end(),
                                     [&](const auto& rule) { return rule.first == path; }))
            continue;
        chosen.push_back(row);
        total += size;
        behaviour.emplace_back(path, chosen.size() < 3
                                         ? "size=" + std::to_string(size) + "&throttle=1000"
                                         : std::string("fault=404"));
    }
    ASSERT_EQ(chosen.size(), 3u);
    server.SetMisbehaviour(behaviour);
    for (int row : chosen)
        List().SetCheck(row, true);
    QLabel* status = m_dialog->m_staticRunStatus;
    ASSERT_TRUE(WaitUntil([&] { return status->text().startsWith(u"3 checked"_s); }));

    Click(kIdDownload);
    // Beside the package's bar: where the run is, of what, how fast and how long still.
    const QString whole = ByteText(total);
    ASSERT_TRUE(WaitUntil([&] {
        return status->text().startsWith(u"Package 1 of 3, "_s) &&
               status->text().section(u'\n', 0, 0).endsWith(u" of "_s + whole) &&
               status->text().contains(u"/s "_s) && status->text().endsWith(u" left"_s);
    })) << status->text().toStdString();
    // Held, it says so; let go, it goes on.
    Click(kIdPause);
    ASSERT_TRUE(WaitUntil([&] { return status->text().endsWith(u"\nPaused"_s); }));
    Click(kIdPause);
    ASSERT_TRUE(WaitUntil([&] {
        return status->text().startsWith(u"Package 2 of 3, "_s) &&
               !status->text().contains(u"Paused"_s);
    })) << status->text().toStdString();

    ASSERT_TRUE(WaitUntil([&] { return Item(kIdDownload)->isEnabled(); }));
    std::int64_t arrived = 0;
    QDirIterator files(m_folder.settings.programFolder + u"/RvWinUPD"_s, {u"*.msu"_s}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        arrived += QFileInfo(files.next()).size();
    const QRegularExpression summary(u"^Downloaded 2, failed 1, %1 in [0-9]+:[0-9]{2}$"_s.arg(
        QRegularExpression::escape(ByteText(arrived))));
    EXPECT_TRUE(summary.match(status->text()).hasMatch()) << status->text().toStdString();
    EXPECT_EQ(m_messages, QStringList{u"Downloading Failed"_s});

    // It stays through what is no action on the rows (the run's own unchecking, a sort),
    // until the rows are checked again.
    QCoreApplication::processEvents();
    List().OnColumnClick(3);
    QCoreApplication::processEvents();
    EXPECT_TRUE(summary.match(status->text()).hasMatch()) << status->text().toStdString();
    List().SetCheck(0, true);
    EXPECT_TRUE(WaitUntil([&] { return status->text().startsWith(u"1 checked, "_s); }));
    List().SetCheck(0, false);
    EXPECT_TRUE(WaitUntil([&] { return status->text().isEmpty(); }));
    server.SetMisbehaviour({});
}

TEST_F(BrowseDialogTest, DownloadAsksFirstWhenThePackagesNeedMoreThanIsFree)
{
    ConsoleServer& server = TestServer::Instance().Server();
    ServeFixturePackagesOverHttps(m_folder);
    // One package the catalogue says is four times the free space; the server sends it
    // at its real, small length.
    const std::int64_t free = QStorageInfo(m_folder.settings.programFolder).bytesAvailable();
    ASSERT_GT(free, 0);
    const std::int64_t huge = 4 * free;
    QByteArray sizes = test::CatalogueFolder::Fixture(u"PatchSize.ini"_s);
    sizes.replace("[KB1001]\nWIN10X6422H2=2048",
                  "[KB1001]\nWIN10X6422H2=" + QByteArray::number(huge));
    test::WriteBytes(SizeCachePath(m_folder.settings), sizes);
    Click(kIdLoadFromDb);
    WaitForLoad();
    int hugeRow = -1;
    int smallRow = -1;
    for (int row = 0; row < List().GetItemCount(); ++row) {
        const std::int64_t size = List().GetItemText(row, 10).toLongLong();
        if (size == huge)
            hugeRow = row;
        else if (size > 0 && smallRow < 0)
            smallRow = row;
    }
    ASSERT_GE(hugeRow, 0);
    ASSERT_GE(smallRow, 0);
    const QString hugeUrl = List().GetItemText(hugeRow, 9);
    // The small one arrives at its listed length: a length that disagrees fails.
    server.SetMisbehaviour({{PathOf(hugeUrl), "size=2048"},
                            {PathOf(List().GetItemText(smallRow, 9)),
                             "size=" + List().GetItemText(smallRow, 10).toStdString()}});
    const QString tree = m_folder.settings.programFolder + u"/RvWinUPD"_s;
    const auto filesInTree = [&] {
        QStringList found;
        QDirIterator it(tree, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next());
        return found;
    };
    const auto marked = [&](int row) {
        return !List()
                    .Model()
                    .index(row, PatchListModel::kMarkColumn)
                    .data(Qt::AccessibleDescriptionRole)
                    .toString()
                    .isEmpty();
    };
    // The fixture's own answerer would take the question before this test could.
    m_boxCloser.stop();

    struct Case
    {
        const char* name;
        int row;
        QMessageBox::StandardButton answer; // NoButton: no question
    };
    const Case cases[] = {{"too big, No", hugeRow, QMessageBox::No},
                          {"fits, not asked", smallRow, QMessageBox::NoButton},
                          {"too big, Yes", hugeRow, QMessageBox::Yes}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const int requests = server.RequestCount(PathOf(List().GetItemText(test.row, 9)));
        List().SetCheck(test.row, true);
        test::BoxAnswerer answerer(test.answer);
        QStringList filesAtQuestion;
        int requestsAtQuestion = -1;
        bool pauseAtQuestion = true;
        answerer.before = [&](QMessageBox&) {
            filesAtQuestion = filesInTree();
            requestsAtQuestion = server.RequestCount(PathOf(hugeUrl));
            pauseAtQuestion = Item(kIdPause)->isEnabled();
        };
        const QStringList before = filesInTree();
        Click(kIdDownload);
        if (test.answer == QMessageBox::NoButton) {
            EXPECT_TRUE(answerer.texts.isEmpty());
            // The row is marked before the run has ended and given Download back.
            EXPECT_TRUE(
                WaitUntil([&] { return marked(test.row) && Item(kIdDownload)->isEnabled(); }));
            EXPECT_EQ(server.RequestCount(PathOf(List().GetItemText(test.row, 9))), requests + 1);
            continue;
        }
        ASSERT_EQ(answerer.texts.size(), 1);
        // What is needed, and what is free (which other work on the disk may move a
        // little meanwhile).
        const QString question = answerer.texts.front();
        EXPECT_TRUE(
            question.startsWith(u"The checked packages need %1, but only "_s.arg(ByteText(huge))))
            << question.toStdString();
        EXPECT_TRUE(question.endsWith(u" is free for RvWinUPD. Download them anyway?"_s))
            << question.toStdString();
        // Nothing written, asked for or started before the answer.
        EXPECT_EQ(filesAtQuestion, before);
        EXPECT_EQ(requestsAtQuestion, requests);
        EXPECT_FALSE(pauseAtQuestion);
        if (test.answer == QMessageBox::No) {
            // Back where it was: the row still checked, nothing fetched.
            EXPECT_TRUE(List().GetCheck(test.row));
            EXPECT_TRUE(Item(kIdDownload)->isEnabled());
            EXPECT_FALSE(Item(kIdPause)->isEnabled());
            EXPECT_EQ(filesInTree(), before);
            EXPECT_EQ(server.RequestCount(PathOf(hugeUrl)), requests);
            List().SetCheck(test.row, false);
            continue;
        }
        EXPECT_TRUE(WaitUntil([&] { return marked(test.row) && Item(kIdDownload)->isEnabled(); }));
        // Fetched anyway, its server's far shorter length disagrees with the catalogue's.
        EXPECT_EQ(List()
                      .Model()
                      .index(test.row, PatchListModel::kMarkColumn)
                      .data(Qt::AccessibleDescriptionRole)
                      .toString(),
                  u"Failed: the server's length, 2048 bytes, disagrees with the package's size, "
                  u"%1 bytes"_s.arg(huge));
        EXPECT_EQ(server.RequestCount(PathOf(hugeUrl)), requests + 1);
    }
    server.SetMisbehaviour({});
}

} // namespace
} // namespace patchwell
