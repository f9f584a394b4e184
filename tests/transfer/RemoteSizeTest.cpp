#include "TestServer.h"

#include "model/PackageTree.h"
#include "transfer/RemoteSize.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace patchwell;

TEST(FormatSizeText, KilobytesUpTo1024ThenWholeMegabytes)
{
    // Both units round down: 1023 bytes are 0 KB and 2621440 bytes, two and a half megabytes, are
    // 2 MB. The change of unit comes after 1024 whole kilobytes, so 1049599 is still 1024 KB,
    // while 1049600 is 1025 * 1024 and becomes 1 MB.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 KB"},          {1023, "0 KB"},    {1024, "1 KB"},    {1048576, "1024 KB"},
        {1049599, "1024 KB"}, {1049600, "1 MB"}, {2621440, "2 MB"}, {5000000000, "4768 MB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FormatSizeText(bytes), QString::fromLatin1(text)) << bytes;
}

TEST(QueryRemoteSize, ReadsTheAnnouncedLengthWithoutTheBody)
{
    auto& server = TestServer::Instance();
    const std::pair<std::int64_t, const char*> cases[] = {
        {1023, "0 KB"},
        {1049600, "1 MB"},
        {2621440, "2 MB"},
        {5000000000, "4768 MB"},
    };
    for (const auto& [bytes, text] : cases) {
        const QString url = server.Url("/packages/size/q.msu?size=" + std::to_string(bytes));
        const auto size = QueryRemoteSize(url, server.Options());
        ASSERT_TRUE(size) << size.Failure().Reason().toStdString();
        EXPECT_EQ(*size, bytes);
        EXPECT_EQ(FormatSizeText(*size), QString::fromLatin1(text));
    }
    EXPECT_EQ(server.Server().LastUserAgent("/packages/size/q.msu"), "RERI: Version 0.1");
}

TEST(QueryRemoteSize, AnUnknownSizeIsZeroAndAnErrorPageNoSize)
{
    auto& server = TestServer::Instance();
    const auto unknown = QueryRemoteSize(
        server.Url("/packages/size/e.msu?size=5000&fault=no-length"), server.Options());
    ASSERT_TRUE(unknown) << unknown.Failure().Reason().toStdString();
    EXPECT_EQ(*unknown, 0);

    // The reason: the status, else what the transfer said.
    const std::pair<QString, QString> failures[] = {
        {server.Url("/packages/size/e.msu?size=5000&fault=404"), u"HTTP status 404"_s},
        {server.Url("/packages/size/e.msu?size=5000&fault=500"), u"HTTP status 500"_s},
        {server.Url("/redirect-loop"), {}},
        // No scheme: used unchanged, so it does not open.
        {server.Authority() + u"/packages/size/e.msu"_s, {}},
    };
    for (const auto& [url, reason] : failures) {
        const auto size = QueryRemoteSize(url, server.Options());
        ASSERT_FALSE(size) << url.toStdString();
        EXPECT_EQ(size.Failure().Kind(), ErrorKind::Failed);
        if (reason.isEmpty())
            EXPECT_FALSE(size.Failure().Reason().isEmpty()) << url.toStdString();
        else
            EXPECT_EQ(size.Failure().Reason(), reason);
    }
    std::stop_source stop;
    stop.request_stop();
    const auto stopped = QueryRemoteSize(server.Url("/packages/size/q.msu?size=1"),
                                         server.Options(), stop.get_token());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.Failure().Kind(), ErrorKind::Stopped);
}

TEST(IsAlreadyDownloaded, LooksInTheFolderOfItsOrder)
{
    QTemporaryDir program;
    const QString tree = program.path() + u"/RvWinUPD"_s;
    const auto put = [](const QString& folder, const QString& name, qsizetype size) {
        QDir().mkpath(folder);
        QFile file(folder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'p'));
    };
    put(tree + u"/KB5032189/WIN10X6422H2"_s, u"windows10.0-kb5032189-x64.msu"_s, 1200);
    put(tree + u"/7-Zip/7Z-23.01-X64"_s, u"7z2301-x64.msi"_s, 800);
    put(tree + u"/KB1/K"_s, u"get.php"_s, 10);
    put(tree + u"/KB2/K"_s, u"empty.msu"_s, 0);

    struct Case
    {
        QString url;
        std::int64_t size;
        QString section;
        QString key;
        int order;
        bool expected;
    };
    const QString winUrl = u"https://h/p/windows10.0-kb5032189-x64.msu"_s;
    const Case cases[] = {
        {winUrl, 1200, u"KB5032189"_s, u"WIN10X6422H2"_s, 0, true},
        {winUrl, 1201, u"KB5032189"_s, u"WIN10X6422H2"_s, 0, false},
        {winUrl, 1200, u"KB5032189"_s, u"WIN10X6422H2"_s, 1, false},
        {winUrl, 1200, u"KB5032189"_s, u"WIN10X6422H2"_s, 2, false},
        {u"https://h/7z2301-x64.msi"_s, 800, u"7Z-23.01-X64"_s, u"7-Zip"_s, 1, true},
        {u"https://h/7z2301-x64.msi"_s, 800, u"7Z-23.01-X64"_s, u"7-Zip"_s, 0, false},
        // The name the download gives: no query, no fragment.
        {u"https://h/get.php?id=7"_s, 10, u"KB1"_s, u"K"_s, 0, true},
        {u"https://h/get.php#top"_s, 10, u"KB1"_s, u"K"_s, 0, true},
        {u"https://h/get.php"_s, 10, u"KB1"_s, u"K"_s, 0, true},
        {u"https://h/get.php?id=7/other.msu"_s, 10, u"KB1"_s, u"K"_s, 0, true},
        {u"https://h/get.phpx"_s, 10, u"KB1"_s, u"K"_s, 0, false},
        {u"https://h/empty.msu"_s, 0, u"KB2"_s, u"K"_s, 0, false},
        {u"no-slash.msu"_s, 10, u"KB1"_s, u"K"_s, 0, false},
        {winUrl, 1200, u".."_s, u"WIN10X6422H2"_s, 0, false},
    };
    for (const auto& c : cases) {
        const PackageTree packages(program.path());
        const auto path = packages.PathOf(c.url, c.section, c.key, c.order);
        EXPECT_EQ(path && packages.CheckFile(*path, c.size) == Wholeness::Whole, c.expected)
            << c.url.toStdString() << " order " << c.order << " size " << c.size;
    }
}
