#include "platform/PrivateProfile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileDevice>
#include <QThread>

using namespace Qt::StringLiterals;
using namespace patchwell;
using patchwell::test::ReadBytes;
using patchwell::test::WriteBytes;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder, and
// QTemporaryDir removes it when the fixture is destroyed.
class PrivateProfileTest : public ::testing::Test
{
protected:
    // Hands back the full path so that a file can be written and used in one expression. The same
    // name means the same path, so a test that needs two files at once has to pass different
    // names.
    QString Write(const QByteArray& bytes, const QString& name = u"t.ini"_s)
    {
        const QString path = m_dir.filePath(name);
        WriteBytes(path, bytes);
        return path;
    }
    QTemporaryDir m_dir;
};

// The texts are UTF-16 literals because QStringView is built straight from them, and they end at
// the first zero character.
struct ReadCase
{
    const char* what;
    QByteArray file;
    const char16_t* section;
    const char16_t* key;
    const char16_t* expected; // "<default>" stands for the default text
};

TEST_F(PrivateProfileTest, ReadsByTheProfileRules)
{
    const ReadCase cases[] = {
        {"plain", "[S]\nk=v\n", u"S", u"k", u"v"},
        {"byte-order mark before the first section", "\xEF\xBB\xBF[S]\nk=v\n", u"S", u"k", u"v"},
        {"byte-order mark is no key text", "\xEF\xBB\xBF[S]\nk=v\n", u"\uFEFFS", u"k",
         u"<default>"},
        {"section and key ignore case", "[WqPath]\nWqPath=D:\\x\n", u"WQPATH", u"wqpath", u"D:\\x"},
        {"blanks around value dropped", "[S]\n  k \t=   v w  \n", u"S", u"k", u"v w"},
        {"double quotes removed", "[S]\nk=\"  v  \"\n", u"S", u"k", u"  v  "},
        {"single quotes removed", "[S]\nk='v'\n", u"S", u"k", u"v"},
        {"unbalanced quote kept", "[S]\nk=\"v\n", u"S", u"k", u"\"v"},
        {"missing key", "[S]\nk=v\n", u"S", u"other", u"<default>"},
        {"missing section", "[S]\nk=v\n", u"T", u"k", u"<default>"},
        {"key before any section", "k=v\n[S]\n", u"S", u"k", u"<default>"},
        {"empty file", "", u"S", u"k", u"<default>"},
        {"empty value is not the default", "[S]\nk=\n", u"S", u"k", u""},
        {"first key wins", "[S]\nk=1\nk=2\n", u"S", u"k", u"1"},
        {"first section wins", "[S]\nk=1\n[s]\nk=2\nj=3\n", u"S", u"j", u"<default>"},
        {"CR-only line ends", "[S]\rk=v\rj=w", u"S", u"j", u"w"},
        {"CR LF line ends", "[S]\r\nk=v\r\n", u"S", u"k", u"v"},
        {"no final newline", "[S]\nk=last", u"S", u"k", u"last"},
        {"value holds '='", "[S]\nk=a=b\n", u"S", u"k", u"a=b"},
        {"comment line skipped", "[S]\n;k=c\nk=v\n", u"S", u"k", u"v"},
        {"blank-padded section name", "[ S ]\nk=v\n", u"S", u"k", u"v"},
        // Headers: "[" without "]" is an entry line of the section before; the name runs
        // to the last "]" and what follows it is ignored.
        {"'[' without ']' stays in the section", "[S]\n[T\nk=v\n", u"S", u"k", u"v"},
        {"... and opens none", "[S]\n[T\nk=v\n", u"T", u"k", u"<default>"},
        {"... and is a key when it holds '='", "[S]\n[T=x\n", u"S", u"[T", u"x"},
        {"name runs to the last ']'", "[a]b] \nk=v\n", u"a]b", u"k", u"v"},
        {"... not to the first", "[a]b]\nk=v\n", u"a", u"k", u"<default>"},
        {"text after the last ']' ignored", "[ S ] ; note\nk=v\n", u"S", u"k", u"v"},
        {"empty name", "[]\nk=v\n", u"", u"k", u"v"},
        {"Windows-1252 when not UTF-8", "[S]\nk=caf\xe9 \x80\n", u"S", u"k", u"caf\u00e9 \u20ac"},
        {"UTF-8 when valid", "[S]\nk=caf\xc3\xa9\n", u"S", u"k", u"caf\u00e9"},
        {"non-ASCII names ignore case", "[\xc3\x84rger]\nSchl\xc3\xbcssel=v\n", u"\u00e4RGER",
         u"SCHL\u00dcSSEL", u"v"},
        {"names outside the BMP ignore case", "[\xf0\x90\x90\x80]\nk=v\n", u"\U00010428", u"K",
         u"v"},
        {"no-break spaces around a name dropped", "[\xc2\xa0S\xc2\xa0]\nk\xc2\xa0=v\n", u"S", u"k",
         u"v"},
        {"... in Windows-1252 too", "[\xa0S]\nk=caf\xe9\n", u"S", u"k", u"caf\u00e9"},
        {"non-ASCII letter ends a key", "[S]\nk\xc3\xa9=v\n", u"S", u"K\u00c9", u"v"},
        {"names that fold to ASCII ones match them", "[\xc5\xbf]\n\xe2\x84\xaa=v\n", u"S", u"k",
         u"v"},
        {"... but no other non-ASCII letter does", "[S]\nk\xe9=v\n", u"S", u"ke", u"<default>"},
        {"section after a repeated one", "[S]\nk=1\n[s]\nk=2\n[T]\nk=3\n", u"T", u"k", u"3"},
        {"names asked with blanks around", "[S]\nk=v\n", u" S\t", u" k ", u"v"},
    };
    for (const auto& c : cases) {
        const QString path = Write(c.file);
        const QString expected = QString::fromUtf16(c.expected) == u"<default>"_s
                                     ? u"DEF"_s
                                     : QString::fromUtf16(c.expected);
        EXPECT_EQ(
            PrivateProfile::ReadString(path, QStringView(c.section), QStringView(c.key), u"DEF"_s),
            expected)
            << c.what;
    }
}

TEST_F(PrivateProfileTest, FirstKeyWinsInSectionsOfEverySize)
{
    // Few keys and many keys are found in different ways; both keep the first of a name.
    for (const int keys : {1, 8, 9, 40}) {
        SCOPED_TRACE(keys);
        // The other section holds k0 as well, so a search that strayed outside [S] would return
        // "elsewhere".
        QByteArray text = "[Other]\nk0=elsewhere\n[S]\n";
        for (int i = 0; i < keys; ++i)
            text += "k" + QByteArray::number(i) + "=first" + QByteArray::number(i) + "\n";
        // Differs from k0 only in case, so it counts as a repeat: k0 stays "first0", and KeyNames
        // still lists as many names as the loop wrote, not one more.
        text += "K0=second\n";
        const auto document = IniDocument::Parse(text);
        for (int i = 0; i < keys; ++i)
            EXPECT_EQ(document->Value(u"s", u" K"_s + QString::number(i)),
                      u"first"_s + QString::number(i));
        // The loop stops one short of this number: with 8 keys the names run from k0 to k7, and k8
        // must have no value at all rather than an empty one.
        EXPECT_EQ(document->Value(u"S", u"k"_s + QString::number(keys)), std::nullopt);
        EXPECT_EQ(document->KeyNames(u"S").size(), keys);
    }
}

TEST_F(PrivateProfileTest, ASectionFoundOnceAnswersAsEachLookUpWould)
{
    for (const int keys : {2, 40}) {
        SCOPED_TRACE(keys);
        QByteArray text = "[A]\nk0=a0\n[B]\n";
        for (int i = 0; i < keys; ++i)
            text += "k" + QByteArray::number(i) + "=b" + QByteArray::number(i) + "\n";
        text += "[b]\nk0=repeated\n";
        const auto document = IniDocument::Parse(text);
        const qsizetype b = document->SectionIndex(u" b ");
        ASSERT_GE(b, 0);
        EXPECT_NE(b, document->SectionIndex(u"A"));
        for (int i = 0; i < keys; ++i)
            EXPECT_EQ(document->ValueIn(b, u"K"_s + QString::number(i)),
                      u"b"_s + QString::number(i));
        EXPECT_EQ(document->ValueIn(document->SectionIndex(u"a"), u"k0"), u"a0"_s);
        EXPECT_EQ(document->ValueIn(b, u"k"_s + QString::number(keys)), std::nullopt);
        EXPECT_EQ(document->SectionIndex(u"C"), -1);
        EXPECT_EQ(document->ValueIn(-1, u"k0"), std::nullopt);
        EXPECT_EQ(document->ValueIn(document->SectionCount(), u"k0"), std::nullopt);
    }
}

TEST_F(PrivateProfileTest, MissingFileGivesDefaults)
{
    const QString path = m_dir.filePath(u"absent.ini"_s);
    EXPECT_EQ(PrivateProfile::ReadString(path, u"WQPATH", u"WQPATH", u"NO_PATH"_s), u"NO_PATH"_s);
    EXPECT_EQ(PrivateProfile::ReadInt(path, u"S", u"k", 7), 7);
    const auto missing = PrivateProfile::Load(path);
    ASSERT_TRUE(missing) << missing.Failure().Reason().toStdString();
    EXPECT_EQ(*missing, nullptr);
}

TEST_F(PrivateProfileTest, BufferSizeCutsTheResult)
{
    const QString path = Write("[S]\nk=0123456789\n");
    // The size counts a closing zero as a C buffer would, so 5 leaves room for four characters.
    EXPECT_EQ(PrivateProfile::ReadString(path, u"S", u"k", {}, 5), u"0123"_s);
    // The key exists, so the long default plays no part and the value is cut as before.
    EXPECT_EQ(PrivateProfile::ReadString(path, u"S", u"k", u"defaultlong"_s, 5), u"0123"_s);
    // Zero means no limit, not an empty result.
    EXPECT_EQ(PrivateProfile::ReadString(path, u"S", u"k", {}, 0), u"0123456789"_s);
}

TEST_F(PrivateProfileTest, NumbersTakeLeadingDigits)
{
    const QString path = Write("[S]\na=42\nb=17 KB\nc=x5\nd=\ne=-3\nf=99999999999999\ng=  8  \n");
    // Reading stops at the first character that is not a digit, so "17 KB" gives 17. With no digit
    // in front, as in "x5", an empty value or "-3", the default comes back; a minus sign is not
    // taken as part of a number. A number too large for int stops at INT_MAX instead of wrapping
    // round. The default is -1 because no run of digits can produce it.
    const struct
    {
        const char16_t* key;
        int expected;
    } cases[] = {{u"a", 42}, {u"b", 17},      {u"c", -1}, {u"d", -1},
                 {u"e", -1}, {u"f", INT_MAX}, {u"g", 8},  {u"missing", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(PrivateProfile::ReadInt(path, u"S", QStringView(c.key), -1), c.expected)
            << QString::fromUtf16(c.key).toStdString();
}

TEST_F(PrivateProfileTest, BadInputNeverCrashes)
{
    QByteArray binary;
    // 7919 is 239 modulo 256, an odd step, so the bytes run 0, 239, 222 and so on through all 256
    // values before repeating. Zero bytes, line ends, brackets and '=' therefore all turn up.
    for (int i = 0; i < 70000; ++i)
        binary.append(static_cast<char>((i * 7919) & 0xFF));
    // The key after the long line shows that parsing picks up again at the right place.
    const QByteArray longLine = "[S]\nk=" + QByteArray(100000, 'x') + "\nafter=1\n";
    const QByteArray longSection = "[" + QByteArray(100000, 'K') + "]\nk=v\n";
    // C3 followed by a newline is not valid UTF-8, so the whole file falls back to Windows-1252.
    // The bytes FF FE then become the section name U+00FF U+00FE, which the last check asks for.
    const QByteArray brokenUtf8 = "[S]\nk=\xc3\n[\xff\xfe]\nz=1\n";

    // Only the absence of an exception matters here; what such bytes parse to is left open.
    EXPECT_NO_THROW(PrivateProfile::ReadString(Write(binary), u"S", u"k", {}));
    const QString longPath = Write(longLine, u"long.ini"_s);
    EXPECT_EQ(PrivateProfile::ReadString(longPath, u"S", u"k", {}).size(), 100000);
    EXPECT_EQ(PrivateProfile::ReadInt(longPath, u"S", u"after", 0), 1);
    EXPECT_EQ(PrivateProfile::ReadString(Write(longSection, u"ls.ini"_s), QString(100000, u'k'),
                                         u"k", {}),
              u"v"_s);
    EXPECT_EQ(
        PrivateProfile::ReadString(Write(brokenUtf8, u"bad.ini"_s), u"\u00ff\u00fe", u"z", {}),
        u"1"_s);
}

TEST_F(PrivateProfileTest, HugeFileIsParsedOnceAndServedFromMemory)
{
    QByteArray big;
    big.reserve(24 * 1024 * 1024);
    for (int s = 0; s < 20000; ++s) {
        big += "[KB" + QByteArray::number(5000000 + s) + "]\r\n";
        for (int k = 0; k < 12; ++k)
            big += "WIN10X64_" + QByteArray::number(k) + "=https://example.invalid/p/" +
                   QByteArray(40, 'a' + k) + QByteArray::number(s) + ".msu\r\n";
    }
    ASSERT_GT(big.size(), 20 * 1024 * 1024);
    const QString path = Write(big, u"big.ini"_s);
    const auto first = PrivateProfile::Load(path).ValueOr(nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->SectionCount(), 20000);
    EXPECT_EQ(PrivateProfile::Load(path).ValueOr(nullptr),
              first); // same parsed document, not a re-read
    EXPECT_TRUE(PrivateProfile::ReadString(path, u"kb5019999", u"win10x64_11", {})
                    .endsWith(u"19999.msu"_s));
}

TEST_F(PrivateProfileTest, ChangeOnDiskIsSeen)
{
    const QString path = Write("[S]\nk=old\n");
    // This read has to come first, so that there is older content in memory which the next one
    // could wrongly return.
    EXPECT_EQ(PrivateProfile::ReadString(path, u"S", u"k", {}), u"old"_s);
    WriteBytes(path, "[S]\nk=newer value\n"); // a different size
    EXPECT_EQ(PrivateProfile::ReadString(path, u"S", u"k", {}), u"newer value"_s);
    // Without the pause both writes could get the same timestamp where file times are coarse, and
    // since the two texts are equally long, neither size nor time would show the change.
    QThread::msleep(20);
    WriteBytes(path, "[S]\nk=NEWER VALUE\n"); // the same size, a later time
    EXPECT_EQ(PrivateProfile::ReadString(path, u"S", u"k", {}), u"NEWER VALUE"_s);
}

// The before and after texts are whole files, so a stray change to any line fails the case, not
// just one to the key written.
struct WriteCase
{
    const char* what;
    QByteArray before;
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
    QByteArray after;
};

TEST_F(PrivateProfileTest, WritesKeepTheRestOfTheFileByteForByte)
{
    // A written line takes the line ends of its file, and an existing key keeps the file's
    // spelling: "K" updates "k=old" to "k=12345". The blanks around a rewritten key go, so "  Key
    // =old" becomes "Key=new", while untouched lines such as "x = 1" keep theirs. If the file
    // lacks a final newline, one is added before the new line. In the Windows-1252 case the new
    // value goes in as the single byte E9, because the UTF-8 pair C3 A9 would mix two encodings in
    // one file.
    const WriteCase cases[] = {
        {"replace in place", "; note\r\n[A]\r\nx = 1\r\n[B]\r\nk=old\r\nz=2\r\n", u"b", u"K",
         u"12345", "; note\r\n[A]\r\nx = 1\r\n[B]\r\nk=12345\r\nz=2\r\n"},
        {"new key goes after the section's last entry", "[A]\nx=1\n\n[B]\ny=2\n", u"A", u"n", u"v",
         "[A]\nx=1\nn=v\n\n[B]\ny=2\n"},
        {"new section appended", "[A]\nx=1", u"KB1", u"WIN10", u"2048",
         "[A]\nx=1\n[KB1]\nWIN10=2048\n"},
        {"first of two sections", "[A]\nx=1\n[a]\nx=2\n", u"A", u"x", u"9", "[A]\nx=9\n[a]\nx=2\n"},
        {"last line without newline", "[A]\nx=1", u"A", u"y", u"2", "[A]\nx=1\ny=2\n"},
        {"Windows-1252 file stays 1252", "[A]\nd=caf\xe9\n", u"A", u"e", u"\u00e9",
         "[A]\nd=caf\xe9\ne=\xe9\n"},
        {"indented key keeps its spelling", "[A]\n  Key =old\nz=1\n", u"a", u"key", u"new",
         "[A]\nKey=new\nz=1\n"},
        {"a broken header is a line of the section", "[A]\nx=1\n[B\n\n[C]\n", u"A", u"y", u"2",
         "[A]\nx=1\n[B\ny=2\n\n[C]\n"},
        {"header name up to the last ']'", "[A]x]\nk=1\n", u"A]x", u"k", u"2", "[A]x]\nk=2\n"},
        {"byte-order mark kept, first section found", "\xEF\xBB\xBF[A]\nx=1\n", u"A", u"x", u"2",
         "\xEF\xBB\xBF[A]\nx=2\n"},
    };
    for (const auto& c : cases) {
        const QString path = Write(c.before, u"w.ini"_s);
        ASSERT_TRUE(PrivateProfile::WriteString(path, QStringView(c.section), QStringView(c.key),
                                                QString::fromUtf16(c.value)))
            << c.what;
        EXPECT_EQ(ReadBytes(path), c.after) << c.what;
        // Reading back through the same class checks that a write is visible to the next read, and
        // that names match in the spelling the caller used.
        EXPECT_EQ(PrivateProfile::ReadString(path, QStringView(c.section), QStringView(c.key), {}),
                  QString::fromUtf16(c.value))
            << c.what;
    }
}

TEST_F(PrivateProfileTest, WriteCreatesTheFile)
{
    const QString path = m_dir.filePath(u"PatchSize.ini"_s);
    ASSERT_TRUE(PrivateProfile::WriteString(path, u"KB5031356", u"WIN10X6422H2", u"1048576"_s));
    // The section exists by now, so this write must add a line to it rather than a second header.
    ASSERT_TRUE(PrivateProfile::WriteString(path, u"KB5031356", u"WIN1022H2", u"2048"_s));
    EXPECT_EQ(ReadBytes(path), "[KB5031356]\nWIN10X6422H2=1048576\nWIN1022H2=2048\n");
    EXPECT_EQ(PrivateProfile::ReadInt(path, u"kb5031356", u"win1022h2", 0), 2048);
}

TEST_F(PrivateProfileTest, FailedWriteLeavesTheOldFile)
{
#ifdef _WIN32
    GTEST_SKIP() << test::kNoUnwritableFolders;
#else
    const QString folder = m_dir.filePath(u"ro"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + u"/s.ini"_s;
    WriteBytes(path, "[S]\nk=1\n");
    ASSERT_TRUE(QFile::setPermissions(
        m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadOther | QFileDevice::ExeOther));
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));
    EXPECT_FALSE(patchwell::test::AsUnprivilegedUser(
        [&] { return PrivateProfile::WriteString(path, u"S", u"k", u"2"_s); }));
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(ReadBytes(path), "[S]\nk=1\n");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary left
    EXPECT_FALSE(
        PrivateProfile::WriteString(m_dir.filePath(u"missing/x.ini"_s), u"S", u"k", u"1"_s));
#endif
}

} // namespace

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

TEST_F(PrivateProfileTest, ABatchWritesWhatTheSameWritesOneByOneWould)
{
    using Entries = std::vector<PrivateProfile::IniEntry>;
    const std::pair<QByteArray, Entries> cases[] = {
        {"; server list\r\n[KB1]\r\nX64=100\r\n\r\n[KB2]\r\nX86=7\r\n",
         {{u"kb1"_s, u"x64"_s, u"200"_s},
          {u"KB1"_s, u"ARM"_s, u"5"_s},
          {u"KB3"_s, u"X64"_s, u"9"_s},
          {u"KB2"_s, u"X86"_s, u"8"_s},
          {u"KB3"_s, u"x86"_s, u"1"_s},
          {u"Kb1"_s, u"arm"_s, u"6"_s}}},
        {"[A]\nx=1", {{u"A"_s, u"y"_s, u"2"_s}, {u"B"_s, u"z"_s, u"3"_s}}},
        {"[A]\nx=1\n[a]\nx=2\n[B]\n", {{u"A"_s, u"x"_s, u"9"_s}, {u"B"_s, u"k"_s, u"v"_s}}},
        {"[A]\nd=caf\xe9\n", {{u"A"_s, u"e"_s, u"\u00e9"_s}, {u"\u00c9"_s, u"k"_s, u"1"_s}}},
        {"", {{u"KB1"_s, u"K"_s, u"1"_s}, {u"KB1"_s, u"K"_s, u"2"_s}}},
    };
    int n = 0;
    for (const auto& [before, entries] : cases) {
        SCOPED_TRACE(before.toStdString());
        const QString one = Write(before, u"one%1.ini"_s.arg(n));
        const QString batch = Write(before, u"batch%1.ini"_s.arg(n++));
        for (const auto& entry : entries)
            ASSERT_TRUE(PrivateProfile::WriteString(one, entry.section, entry.key, entry.value));
        const Error error = PrivateProfile::WriteStrings(batch, entries);
        ASSERT_FALSE(error) << error.Reason().toStdString();
        EXPECT_EQ(ReadBytes(batch), ReadBytes(one));
    }
    // The first case in full: the server's lines stay as they were.
    EXPECT_EQ(ReadBytes(m_dir.filePath(u"batch0.ini"_s)),
              "; server list\r\n[KB1]\r\nX64=200\r\nARM=6\r\n\r\n[KB2]\r\nX86=8\r\n"
              "[KB3]\r\nX64=9\r\nx86=1\r\n");
}

TEST_F(PrivateProfileTest, AWriteOnAFullDiskKeepsTheOldFileAndSaysWhy)
{
    if (!test::FileSizeLimit::kSupported)
        GTEST_SKIP() << test::kNoFileSizeLimit;
    // A small write ends in a buffer flushed at the end, a large one goes out as written.
    for (const int count : {200, 2000}) {
        SCOPED_TRACE(count);
        const QByteArray before = "[KB1]\nX64=100\n";
        const QString path = Write(before, u"PatchSize.ini"_s);
        std::vector<PrivateProfile::IniEntry> entries;
        for (int i = 0; i < count; ++i)
            entries.push_back({u"KB%1"_s.arg(i), u"WIN10X6422H2"_s, u"123456789"_s});

        Error error;
        {
            const test::FileSizeLimit full(4096);
            ASSERT_TRUE(full.Set());
            error = PrivateProfile::WriteStrings(path, entries);
        }

        EXPECT_EQ(error.Kind(), ErrorKind::Failed);
        EXPECT_TRUE(error.Reason().contains(u"PatchSize.ini"_s)) << error.Reason().toStdString();
        EXPECT_EQ(ReadBytes(path), before);
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        EXPECT_EQ(PrivateProfile::ReadString(path, u"KB1", u"X64", {}), u"100"_s);
    }
}

TEST_F(PrivateProfileTest, ProgramsWritingOneFileKeepEachOthersEntries)
{
#ifdef _WIN32
    GTEST_SKIP() << "the programs are forked children (POSIX only)";
#else
    const QString path = Write("[Server]\nk=1\n", u"PatchSize.ini"_s);
    constexpr int kPrograms = 4;
    constexpr int kWrites = 40;
    std::vector<pid_t> children;
    for (int program = 0; program < kPrograms; ++program) {
        const pid_t child = ::fork();
        if (child == 0) {
            bool ok = true;
            for (int i = 0; i < kWrites; ++i) {
                ok = !PrivateProfile::WriteStrings(
                         path, {{u"P%1"_s.arg(program), u"K%1"_s.arg(i), QString::number(i)}}) &&
                     ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto document = IniDocument::Parse(ReadBytes(path));
    EXPECT_EQ(document->Value(u"Server", u"k"), u"1"_s);
    int found = 0;
    for (int program = 0; program < kPrograms; ++program) {
        for (int i = 0; i < kWrites; ++i)
            found += document->Value(u"P%1"_s.arg(program), u"K%1"_s.arg(i)) == QString::number(i);
    }
    EXPECT_EQ(found, kPrograms * kWrites);
    EXPECT_FALSE(QFile::exists(path + u".lock"_s));
#endif
}

TEST_F(PrivateProfileTest, ReplaceFileRenamesUnderTheLock)
{
    const QString path = Write("[Old]\nk=1\n", u"PatchSize.ini"_s);
    const QString arrived = Write("[New]\nk=2\n", u"arrived"_s);
    EXPECT_EQ(PrivateProfile::ReadString(path, u"Old", u"k", {}), u"1"_s);
    ASSERT_FALSE(PrivateProfile::ReplaceFile(path, arrived));
    EXPECT_EQ(ReadBytes(path), "[New]\nk=2\n");
    EXPECT_FALSE(QFile::exists(arrived));
    EXPECT_EQ(PrivateProfile::ReadString(path, u"New", u"k", {}), u"2"_s);
    const Error error = PrivateProfile::ReplaceFile(path, m_dir.filePath(u"missing"_s));
    EXPECT_EQ(error.Kind(), ErrorKind::Failed);
    EXPECT_TRUE(
        error.Reason().startsWith(u"cannot replace "_s + QDir::toNativeSeparators(path) + u": "_s))
        << error.Reason().toStdString();
    EXPECT_EQ(ReadBytes(path), "[New]\nk=2\n");
}

} // namespace
