#include "CatalogueFixture.h"
#include "QtPrinters.h"
#include "RecordingObserver.h"
#include "engine/PatchEngine.h"

#include <QDir>
#include <QFile>

#include <new>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// Throws out of the first emptying of the list it is asked for, as a report that runs
// out of memory would.
class ThrowingObserver : public test::RecordingObserver
{
public:
    void RowsReset() override
    {
        if (throwOnFirstReset.exchange(false))
            throw std::bad_alloc();
        RecordingObserver::RowsReset();
    }

    std::atomic<bool> throwOnFirstReset = false;
};

// What the end of every "Download Patches" run reports, in this order.
QStringList ListingEnd(int rows)
{
    QStringList end;
    end.append(u"RowsReset"_s);
    if (rows > 0)
        end.append(u"RowsAppended "_s + QString::number(rows));
    end.append(u"LoadEnded Downloaded Completed"_s);
    return end;
}

// What a run reported before its end.
QStringList BeforeTheEnd(const QStringList& events, int rows)
{
    return events.mid(0, events.size() - ListingEnd(rows).size());
}

// The fixture databases of the Windows catalogues and a small third-party catalogue of
// two updates, every size in the size cache.
void WriteAllDatabases(const test::CatalogueFolder& folder)
{
    folder.WriteFixtureDatabases();
    folder.WriteDatabase(DatabaseFile::ThirdPartyApps, "[Applications]\ncnt=1\n1=Alpha Editor\n"
                                                       "[Alpha Editor]\ncnt=2\n"
                                                       "UPD1=AE-1,Critical,SB-1,Editor fix\n"
                                                       "UPD2=AE-2,Low,SB-2,Not on disk\n");
    folder.WriteDatabase(DatabaseFile::ThirdPartyUrls,
                         "[AE-1]\nAlpha Editor=http://127.0.0.1:9/packages/tp/ae1.msi\n"
                         "[AE-2]\nAlpha Editor=http://127.0.0.1:9/packages/tp/ae2.msi\n");
    QFile sizes(SizeCachePath(folder.settings));
    ASSERT_TRUE(sizes.open(QIODevice::Append));
    sizes.write("[AE-1]\nAlpha Editor=4096\n[AE-2]\nAlpha Editor=5000\n");
}

// "KB / OS bit / OS version / url" of each row, after checking the numbering.
QStringList Summary(const std::vector<QStringList>& rows)
{
    QStringList summary;
    for (const QStringList& row : rows) {
        EXPECT_EQ(row.value(0), QString::number(summary.size() + 1));
        summary.append(row.value(3) + u" / "_s + row.value(1) + u" / "_s + row.value(2) + u" / "_s +
                       row.value(9));
    }
    return summary;
}

TEST(BulkListing, ListsThePackagesOfEveryCatalogueOnceInUrlOrder)
{
    test::CatalogueFolder folder;
    WriteAllDatabases(folder);
    folder.PlacePackage(u"KB1001"_s, u"WIN10X6422H2"_s, u"kb1001-x64.msu"_s, 2048);
    folder.PlacePackage(u"KB9001"_s, u"WIN11_23H2_X64"_s, u"kb9001.msu"_s, 11000);
    folder.PlacePackage(u"Alpha Editor"_s, u"AE-1"_s, u"ae1.msi"_s, 4096);
    ThrowingObserver observer;
    PatchEngine engine(folder.settings, observer);

    // An earlier "Load From DB" records the Windows package; it then leaves the disk, and
    // the listing still shows it.
    engine.LoadCatalogue(CatalogueKind::Windows);
    engine.WaitForLoad();
    ASSERT_FALSE(observer.Rows().empty());
    ASSERT_TRUE(QDir(folder.settings.programFolder + u"/RvWinUPD/KB1001"_s).removeRecursively());
    observer.ClearEvents();

    const QStringList expected = {
        u"KB1001 / X64 / WIN10_22H2 / http://127.0.0.1:9/packages/kb1001-x64.msu"_s,
        u"AE-1 /  / Alpha Editor / http://127.0.0.1:9/packages/tp/ae1.msi"_s,
        u"KB9001 / X64 / WIN11_23H2_X64 / https://127.0.0.1:9/packages/kb9001.msu"_s,
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        engine.ListDownloaded();
        engine.WaitForListing();
        EXPECT_FALSE(engine.ListingRunning());
        EXPECT_EQ(Summary(observer.Rows()), expected);

        // The steps list nothing and report no start or end of their own: the one end is
        // the listing's.
        const QStringList events = observer.Events();
        ASSERT_GE(events.size(), ListingEnd(3).size());
        EXPECT_EQ(events.mid(events.size() - ListingEnd(3).size()), ListingEnd(3));
        const QStringList before = BeforeTheEnd(events, 3);
        EXPECT_TRUE(before.filter(u"Load"_s).isEmpty()) << before.join(u", "_s).toStdString();
        EXPECT_TRUE(before.filter(u"RowsAppended"_s).isEmpty());
        observer.ClearEvents();
    }
    EXPECT_TRUE(observer.Messages().isEmpty());
    // Filled, though hidden: the names the bulk loaders found.
    EXPECT_TRUE(observer.VersionItems().contains(u"WIN10_22H2"_s));
}

TEST(BulkListing, MissingDatabasesKeepTheButtonsUntilTheListing)
{
    test::CatalogueFolder folder;
    ThrowingObserver observer;
    PatchEngine engine(folder.settings, observer);
    engine.ListDownloaded();
    engine.WaitForListing();

    const QStringList events = observer.Events();
    const QStringList tail = ListingEnd(0);
    ASSERT_GE(events.size(), tail.size());
    EXPECT_EQ(events.mid(events.size() - tail.size()), tail);
    // Both loaders reported their missing database as a step of the listing, which the
    // window answers without giving a mode button back.
    const QStringList before = BeforeTheEnd(events, 0);
    EXPECT_EQ(before.filter(u"Message "_s),
              (QStringList{u"Message Database not found"_s, u"Message Database not found"_s}));
    EXPECT_EQ(before.filter(u"LoadEnded"_s),
              (QStringList{u"LoadEnded Downloaded DatabaseNotFound"_s,
                           u"LoadEnded Downloaded DatabaseNotFound"_s}));
    EXPECT_TRUE(observer.Rows().empty());
}

TEST(BulkListing, AnObserverThatThrowsLosesOneEventAndTheListingGoesOn)
{
    test::CatalogueFolder folder;
    WriteAllDatabases(folder);
    folder.PlacePackage(u"KB1001"_s, u"WIN10X6422H2"_s, u"kb1001-x64.msu"_s, 2048);
    folder.PlacePackage(u"Alpha Editor"_s, u"AE-1"_s, u"ae1.msi"_s, 4096);
    ThrowingObserver observer;
    PatchEngine engine(folder.settings, observer);
    // Showing the third-party loader's first event throws: that event is lost, and the
    // listing goes on.
    observer.throwOnFirstReset = true;
    engine.ListDownloaded();
    engine.WaitForListing();
    EXPECT_FALSE(observer.throwOnFirstReset);
    // The workers never see what the observer does: every package is listed.
    EXPECT_EQ(
        Summary(observer.Rows()),
        (QStringList{u"KB1001 / X64 / WIN10_22H2 / http://127.0.0.1:9/packages/kb1001-x64.msu"_s,
                     u"AE-1 /  / Alpha Editor / http://127.0.0.1:9/packages/tp/ae1.msi"_s}));
    const QStringList events = observer.Events();
    EXPECT_EQ(events.mid(events.size() - ListingEnd(2).size()), ListingEnd(2));
}

TEST(BulkListing, ImportedCatalogueIsFilteredLikeLoadFromDb)
{
    test::CatalogueFolder folder;
    WriteAllDatabases(folder);
    const QString importFile = folder.Root() + u"/import.ini"_s;
    test::WriteBytes(importFile,
                     "[Import]\n"
                     "1=KB1001,Windows 10 64-bit,22H2,Critical,MS23-01,Cumulative 64-bit\n"
                     "2=KB1001,Windows 10 32-bit,22H2,Critical,MS23-01,Cumulative 32-bit\n"
                     "3=KB1002,Windows 10 64-bit,22H2,Important,MS23-02,Stack\n");
    test::RecordingObserver observer;
    PatchEngine engine(folder.settings, observer);
    engine.LoadCatalogue(CatalogueKind::Windows); // leaves the plain URL database in place
    engine.WaitForLoad();
    // A search of this catalogue; what it worked out must not outlive the catalogue.
    engine.Search(CatalogueKind::Windows, {}, u"2022"_s);
    ASSERT_FALSE(observer.Rows().empty());

    engine.ClearCatalogue();
    engine.LoadImport(importFile);
    engine.WaitForLoad();
    const auto imported = observer.Rows();
    ASSERT_EQ(imported.size(), 3u);
    const CatalogueKind browsed = CatalogueKind::Imported;

    engine.Filter(browsed, FilterFromChoices(u"X86"_s, u"All"_s));
    EXPECT_EQ(
        Summary(observer.Rows()),
        QStringList{u"KB1001 / X86 / WIN10_22H2 / http://127.0.0.1:9/packages/kb1001-x86.msu"_s});

    engine.Search(browsed, {}, u"kb1002"_s);
    EXPECT_EQ(
        Summary(observer.Rows()),
        QStringList{u"KB1002 / X64 / WIN10_22H2 / http://127.0.0.1:9/packages/kb1002-x64.msu"_s});
    engine.Search(browsed, {}, QString());
    EXPECT_EQ(observer.Rows(), imported);

    // In the "Download Patches" mode the combos and the search box have no catalogue.
    engine.ListDownloaded();
    engine.WaitForListing();
    const auto listed = observer.Rows();
    engine.Search(CatalogueKind::Downloaded, {}, u"kb1001"_s);
    EXPECT_EQ(observer.Rows(), listed);
}

} // namespace
} // namespace patchwell
