/*
 * Checks signature verification on signed fixture files: the status and signers found, the format
 * judged from the bytes, and the verdict reached with a digest computed while the bytes stream
 * past. Small helpers open a file and hand over its descriptor, because the checks work on an open
 * file and not on a name. Tests that need signed files build their own fixtures object and write
 * altered variants into its folder. Further tests cover the bounded store of refused files and the
 * settings that name trusted roots and publishers. Tests that depend on an external verifier
 * program or the OpenSSL reader are skipped on Windows, where the system does the checking.
 */
#include "platform/Authenticode.h"
#include "QtPrinters.h"
#include "SignedFixtures.h"
#include "TestSupport.h"
#include "platform/AuthenticodeDigest.h"
#include "platform/Quarantine.h"
#include "platform/Settings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdlib>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// Open as the program opens a package: on Windows too its name may be taken meanwhile.
int OpenToRead(const QString& path)
{
#ifdef _WIN32
    // FILE_SHARE_DELETE allows the file to be renamed while this handle is open, which the test
    // that swaps the file under its name relies on.
    const HANDLE file =
        ::CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // On success the descriptor takes over the handle, so closing the descriptor closes both.
    return file == INVALID_HANDLE_VALUE
               ? -1
               : ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
#else
    // O_CLOEXEC keeps the descriptor from leaking into programs that are started while it is open.
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
#endif
}

AuthenticodeResult VerifyFile(const QString& path, const QString& roots)
{
    const int descriptor = OpenToRead(path);
    // ASSERT_GE cannot be used in a function that returns a value. A failed open therefore marks
    // the test as failed and goes on with -1.
    EXPECT_GE(descriptor, 0) << path.toStdString();
    AuthenticodeResult result = VerifyAuthenticode(descriptor, roots);
    ::close(descriptor);
    return result;
}

// The name is passed apart from the path, so a test can offer the bytes of one file under the name
// of another.
SignedFormat FormatOf(const QString& path, const QString& name)
{
    const int descriptor = OpenToRead(path);
    EXPECT_GE(descriptor, 0) << path.toStdString();
    const SignedFormat format = SignedFormatOf(descriptor, name);
    ::close(descriptor);
    return format;
}

// A stored zip of one empty member: what an APPX's directory looks like to a reader.
QByteArray ZipOf(const QByteArray& member)
{
    // Gives the low `width` bytes of the value, least significant first: le(20, 2) is 14 00 in
    // hex.
    const auto le = [](quint32 value, int width) {
        QByteArray bytes;
        for (int i = 0; i < width; ++i)
            bytes.append(static_cast<char>((value >> (8 * i)) & 0xff));
        return bytes;
    };
    // The local header is 30 fixed bytes and the name. CRC and sizes are zero because the member
    // is empty, so the central directory follows at once: for readme.txt, with its 10 letters, at
    // offset 40.
    const QByteArray local = "PK\x03\x04" + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) +
                             le(0, 4) + le(0, 4) + le(member.size(), 2) + le(0, 2) + member;
    // The last four-byte field is the offset of the local header, zero because that header starts
    // the file.
    const QByteArray central = "PK\x01\x02" + le(20, 2) + le(20, 2) + le(0, 2) + le(0, 2) +
                               le(0, 4) + le(0, 4) + le(0, 4) + le(0, 4) + le(member.size(), 2) +
                               le(0, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) +
                               member;
    // The end record gives the entry count twice, for this disk and in total, then the size of the
    // directory and its offset. That offset is the length of the local part, so `local` must stay
    // directly in front of `central`.
    return local + central + "PK\x05\x06" + le(0, 2) + le(0, 2) + le(1, 2) + le(1, 2) +
           le(central.size(), 4) + le(local.size(), 4) + le(0, 2);
}

TEST(Authenticode, EachFixtureGetsItsStatusAndTheSignersAreReadFromTheSignature)
{
    const test::SignedFixtures fixtures;
    PATCHWELL_SIGNED_FIXTURES(fixtures);
    struct Case
    {
        const char* file;
        AuthenticodeStatus status;
        SignedFormat format;
        // Each signature's status and RFC 4514 subject, primary first.
        std::vector<std::pair<AuthenticodeStatus, QString>> signatures;
    };
    using S = AuthenticodeStatus;
    const QString contoso = u"O=Contoso Ltd,CN=Contoso Code Signing"_s;
    // The file's status is not simply that of its primary signature: dual.cab is Verified through
    // its second one while the first ends at an untrusted root. disallowed.cab is Verified too,
    // since no list of publishers enters this check. In evil.cab the common name holds one
    // backslash, which RFC 4514 writes as two. In unicode.cab the letter U+017F folds to a plain
    // s, so a comparison that ignores case could take the name for Contoso.
    const Case cases[] = {
        {"good.cab", S::Verified, SignedFormat::Cab, {{S::Verified, contoso}}},
        {"disallowed.cab",
         S::Verified,
         SignedFormat::Cab,
         {{S::Verified, u"O=Fabrikam Inc,CN=Fabrikam Code Signing"_s}}},
        {"tampered.cab", S::DigestMismatch, SignedFormat::Cab, {{S::DigestMismatch, contoso}}},
        {"untrusted.cab", S::UntrustedRoot, SignedFormat::Cab, {{S::UntrustedRoot, contoso}}},
        {"unsigned.cab", S::NotSigned, SignedFormat::Cab, {}},
        {"notcodesigning.cab",
         S::NotCodeSigning,
         SignedFormat::Cab,
         {{S::NotCodeSigning, u"O=Contoso Ltd,CN=Contoso Mail"_s}}},
        {"expired.cab",
         S::Expired,
         SignedFormat::Cab,
         {{S::Expired, u"O=Contoso Ltd,CN=Contoso Code Signing 2020"_s}}},
        {"expired-timestamped.cab",
         S::Verified,
         SignedFormat::Cab,
         {{S::Verified, u"O=Contoso Ltd,CN=Contoso Code Signing 2020"_s}}},
        {"evil.cab",
         S::Verified,
         SignedFormat::Cab,
         {{S::Verified, uR"(O=Evil Inc,CN=Evil\\/O=Contoso Ltd)"_s}}},
        {"unicode.cab",
         S::Verified,
         SignedFormat::Cab,
         {{S::Verified, u"O=Conto\u017Fo Ltd,CN=Conto\u017Fo Code Signing"_s}}},
        {"dual.cab",
         S::Verified,
         SignedFormat::Cab,
         {{S::UntrustedRoot, contoso}, {S::Verified, contoso}}},
        {"good.exe", S::Verified, SignedFormat::Pe, {{S::Verified, contoso}}},
        {"unsigned.exe", S::NotSigned, SignedFormat::Pe, {}},
        {"good.ps1", S::Verified, SignedFormat::Script, {{S::Verified, contoso}}},
        {"good.ps1xml", S::Verified, SignedFormat::Script, {{S::Verified, contoso}}},
        {"readme.txt", S::UnknownFormat, SignedFormat::None, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const AuthenticodeResult result =
            VerifyFile(fixtures.Path(QString::fromLatin1(c.file)), fixtures.Roots());
        EXPECT_EQ(result.status, c.status) << result.detail.toStdString();
        EXPECT_EQ(result.format, c.format);
        // The loop below indexes both lists with one counter, so their sizes must agree first.
        ASSERT_EQ(result.signatures.size(), c.signatures.size());
        for (size_t i = 0; i < c.signatures.size(); ++i) {
            const SignatureFound& found = result.signatures[i];
            EXPECT_EQ(found.status, c.signatures[i].first) << i << found.detail.toStdString();
            EXPECT_EQ(found.subject, c.signatures[i].second) << i;
            // ISO 8601 UTC, as the manifest's other times.
            EXPECT_TRUE(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"_s)
                            .match(found.signingTime)
                            .hasMatch())
                << found.signingTime.toStdString();
            ASSERT_FALSE(found.chain.empty());
            // The chain begins with the signer's own certificate and climbs from there.
            EXPECT_EQ(found.chain.front().subject, found.subject);
            // The chain explains itself: the root it ends at, or where it stops.
            if (found.status == S::UntrustedRoot) {
                EXPECT_FALSE(found.chainsToRoot);
                EXPECT_EQ(found.issuer, u"O=Somebody Else,CN=Other Root"_s);
            } else {
                // This holds for the tampered, expired and wrong-purpose fixtures as well:
                // reaching the root is a separate finding from the status, and neither may be
                // inferred from the other.
                EXPECT_TRUE(found.chainsToRoot);
                EXPECT_EQ(found.chain.back().subject, u"O=Patchwell Test,CN=Patchwell Test Root"_s);
            }
        }
    }
    // The organisation is read from the certificate itself, never from printed text.
    const AuthenticodeResult evil = VerifyFile(fixtures.Path(u"evil.cab"_s), fixtures.Roots());
    ASSERT_EQ(evil.signatures.size(), 1u);
    // The names are plain attribute values without RFC 4514 escaping, so the backslash that
    // `subject` doubles appears once here. The text O=Contoso Ltd stays part of the common name
    // and does not become an organisation.
    EXPECT_EQ(evil.signatures[0].names, (QStringList{u"Evil Inc"_s, uR"(Evil\/O=Contoso Ltd)"_s}));
    // Only the countersigned one vouches for its time.
    const AuthenticodeResult stamped =
        VerifyFile(fixtures.Path(u"expired-timestamped.cab"_s), fixtures.Roots());
    ASSERT_EQ(stamped.signatures.size(), 1u);
    EXPECT_TRUE(stamped.signatures[0].timestamped);
    EXPECT_EQ(stamped.signatures[0].signingTime, u"2020-01-02T21:20:00Z"_s);
    // The same file against roots that do not include its CA: the chain stops at the
    // CA nobody gave, named with its fingerprint.
    const AuthenticodeResult other =
        VerifyFile(fixtures.Path(u"good.cab"_s), fixtures.Path(u"other.crt"_s));
    EXPECT_EQ(other.status, AuthenticodeStatus::UntrustedRoot);
    ASSERT_EQ(other.signatures.size(), 1u);
    EXPECT_FALSE(other.signatures[0].chainsToRoot);
    // The issuing CA is not among the given roots and gets no entry of its own, so the last entry
    // is still the signing certificate.
    EXPECT_EQ(other.signatures[0].chain.back().subject, u"O=Contoso Ltd,CN=Contoso Code Signing"_s);
    // SHA-256 has 32 bytes, each written as two hex digits, with a separator between neighbours:
    // 32 * 3 - 1 = 95 characters.
    EXPECT_EQ(other.signatures[0].chain.back().sha256.size(), 32 * 3 - 1);
}

// The streamed digest of bytes handed over in pieces of uneven sizes, as a download
// hands them.
QByteArray StreamedDigest(const QByteArray& bytes)
{
    AuthenticodeDigest digest;
    // The sizes repeat in a cycle, so the first pieces end at bytes 1, 60, 4156 and 69693. Header
    // fields and hash blocks are therefore split across calls.
    const qsizetype pieces[] = {1, 59, 4096, 65537};
    qsizetype at = 0;
    for (int i = 0; at < bytes.size(); ++i) {
        // The last piece is shortened to what is left, so a file smaller than the current size is
        // still handed over exactly once.
        const qsizetype size = std::min(pieces[i % 4], bytes.size() - at);
        digest.Add(bytes.constData() + at, static_cast<std::size_t>(size));
        at += size;
    }
    // The total size is passed so that the digest can tell a whole file from a partial one. An
    // empty result means that there is no digest, as for an unsigned file.
    return digest.HexDigest(bytes.size());
}

AuthenticodeResult VerifyStreamed(const QString& path, const QString& roots)
{
    const int descriptor = OpenToRead(path);
    EXPECT_GE(descriptor, 0) << path.toStdString();
    // The digest is passed even when it is empty. The verdict must then still be the one
    // VerifyFile gets.
    AuthenticodeResult result = VerifyAuthenticode(
        descriptor, roots, {}, {}, kAuthenticodeTimeLimit, StreamedDigest(test::ReadBytes(path)));
    ::close(descriptor);
    return result;
}

// The verifier's words without the number of the thread that printed them, which each
// run has its own of.
QString Words(QString detail)
{
    // For example 00A1B2C3D4E5F607:error:text becomes error:text. Without this, two equal failures
    // would compare as different.
    return detail.replace(QRegularExpression(u"\\b[0-9A-F]{8,16}:error:"_s), u"error:"_s);
}

quint32 LittleAt(const QByteArray& bytes, qsizetype at)
{
    // Goes from the highest byte down, so 78 56 34 12 gives 0x12345678. The cast to quint8 stops a
    // byte of 0x80 or more from being sign-extended over the bits already read. The caller makes
    // sure that at + 3 lies within the array.
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<quint8>(bytes.at(at + i));
    return value;
}

// The verdict on a file whose digest came from the download's own pass is the verdict
// of the verifier reading the whole file, for every fixture and for bytes changed in
// every header field of a signed CAB and PE image, in their data and in their signature.
TEST(Authenticode, AStreamedDigestGivesTheVerdictOfAWholeRead)
{
    if (!StreamedDigestUsed())
        GTEST_SKIP() << "the system's own check reads the file itself";
    const test::SignedFixtures fixtures;
    PATCHWELL_SIGNED_FIXTURES(fixtures);
    // For these files both ways must agree, but how many signatures used the digest is left open.
    // The list below is held to more: there, each signature has to be checked through the digest.
    QStringList files = {u"tampered.exe"_s, u"unsigned.exe"_s, u"good.ps1"_s,
                         u"good.ps1xml"_s,  u"unsigned.ps1"_s, u"readme.txt"_s,
                         u"unsigned.cab"_s, u"tampered.cab"_s};
    // The signed files as they are, each checked without a second read.
    const QStringList streamable = {
        u"good.cab"_s,
        u"disallowed.cab"_s,
        u"untrusted.cab"_s,
        u"notcodesigning.cab"_s,
        u"evil.cab"_s,
        u"unicode.cab"_s,
        u"dual.cab"_s,
        u"dual-disallowed.cab"_s,
        u"dual-first.cab"_s,
        u"expired.cab"_s,
        u"expired-timestamped.cab"_s,
        u"good.exe"_s,
    };
    files += streamable;
    // Page hashes are checked by the verifier reading the file: such a file is not
    // streamed.
    QProcess sign;
    sign.start(u"osslsigncode"_s,
               {u"sign"_s, u"-certs"_s, fixtures.Path(u"contoso.crt"_s), u"-key"_s,
                fixtures.Path(u"contoso.key"_s), u"-h"_s, u"sha256"_s, u"-ph"_s, u"-in"_s,
                fixtures.Path(u"unsigned.exe"_s), u"-out"_s, fixtures.Path(u"paged.exe"_s)});
    // False if the program could not be started or runs longer than Qt's default wait of 30
    // seconds.
    ASSERT_TRUE(sign.waitForFinished());
    ASSERT_EQ(sign.exitCode(), 0);
    files.append(u"paged.exe"_s);
    // Each variant: one bit changed at `at`, or the file cut by a byte or grown by one.
    const auto vary = [&](const QString& name, const std::vector<qsizetype>& changed) {
        const QByteArray bytes = fixtures.Bytes(name);
        for (const qsizetype at : changed) {
            // A failed ASSERT leaves only this lambda. The test is then marked as failed but
            // continues with the variants made so far.
            ASSERT_LT(at, bytes.size()) << name.toStdString();
            // Each variant starts from the original bytes, so it differs from the signed file in
            // exactly one bit.
            QByteArray variant = bytes;
            variant[at] = static_cast<char>(variant[at] ^ 0x01);
            // The offset is part of the name, as in good.cab.flip44, which keeps the variants
            // apart and shows in the trace which byte was changed.
            const QString file = u"%1.flip%2"_s.arg(name).arg(at);
            test::WriteBytes(fixtures.Path(file), variant);
            files.append(file);
        }
        test::WriteBytes(fixtures.Path(name + u".cut"_s), bytes.chopped(1));
        test::WriteBytes(fixtures.Path(name + u".grown"_s), bytes + '\0');
        files += {name + u".cut"_s, name + u".grown"_s};
    };
    for (const QString& name : {u"good.cab"_s, u"dual.cab"_s, u"expired-timestamped.cab"_s}) {
        const QByteArray bytes = fixtures.Bytes(name);
        ASSERT_GT(bytes.size(), 60);
        // A signed CAB keeps the offset of its signature in the reserved area of its header, at
        // byte 44. The size check above keeps this read within the file.
        const qsizetype signatureAt = LittleAt(bytes, 44);
        std::vector<qsizetype> changed;
        // The even offsets from 0 to 64 make 33 variants and touch each aligned 16-bit field of
        // the header, including the stored position of the signature.
        for (qsizetype at = 0; at <= 64; at += 2)
            changed.push_back(at);
        // Beyond the header these are the spot that the field at byte 16 points to, one byte a
        // third of the way in, the last byte before the signature and the last byte of the file.
        changed.insert(changed.end(), {qsizetype(LittleAt(bytes, 16)), bytes.size() / 3,
                                       signatureAt - 1, bytes.size() - 1});
        // Across the whole signature of one of them, whose parts are read before the check.
        for (qsizetype at = signatureAt + 3; at < bytes.size();
             at += name == u"good.cab"_s ? 97 : 700)
            changed.push_back(at);
        vary(name, changed);
    }
    {
        const QByteArray bytes = fixtures.Bytes(u"good.exe"_s);
        ASSERT_GT(bytes.size(), 0x200);
        // Byte 60 of the DOS header holds the offset of the PE header.
        const qsizetype pe = LittleAt(bytes, 60);
        // Offsets 0 and 1 break the MZ mark. Offsets 60, 61 and 63 redirect the PE header: a
        // flipped lowest bit at 60 moves it by one byte, at 63 by 16 MiB.
        std::vector<qsizetype> changed = {0, 1, 60, 61, 63, bytes.size() / 2, bytes.size() - 1};
        // The PE headers through the data directories, then the section table.
        for (qsizetype at = pe; at < pe + 0x108 + 40; at += 2)
            changed.push_back(at);
        // 168 is 24 for the mark and file header, 112 to the data directories and 4 * 8 to the
        // fifth entry, the certificate table. That entry holds a file offset, not a memory address
        // as the other directories do, so it can index the bytes directly. The sums are those of a
        // 64-bit image.
        const qsizetype signatureAt = LittleAt(bytes, pe + 168);
        // If the layout were not the expected one, the value read would be no usable offset. These
        // bounds stop the test before the loop works from it.
        ASSERT_GT(signatureAt, pe);
        ASSERT_LT(signatureAt, bytes.size());
        for (qsizetype at = signatureAt; at < bytes.size(); at += 97)
            changed.push_back(at);
        vary(u"good.exe"_s, changed);
    }
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const AuthenticodeResult whole = VerifyFile(fixtures.Path(file), fixtures.Roots());
        const AuthenticodeResult streamed = VerifyStreamed(fixtures.Path(file), fixtures.Roots());
        // VerifyFile passes no digest, so no signature may be counted as checked by one. This
        // makes it a true comparison for the streamed run.
        EXPECT_EQ(whole.streamedSignatures, 0);
        EXPECT_EQ(streamed.status, whole.status)
            << streamed.detail.toStdString() << " / " << whole.detail.toStdString();
        // The messages are compared as well as the status, so a check that reaches the same
        // verdict for another reason is noticed.
        EXPECT_EQ(Words(streamed.detail), Words(whole.detail));
        EXPECT_EQ(streamed.format, whole.format);
        ASSERT_EQ(streamed.signatures.size(), whole.signatures.size());
        for (size_t i = 0; i < whole.signatures.size(); ++i) {
            EXPECT_EQ(streamed.signatures[i].status, whole.signatures[i].status) << i;
            EXPECT_EQ(Words(streamed.signatures[i].detail), Words(whole.signatures[i].detail)) << i;
            EXPECT_EQ(streamed.signatures[i].subject, whole.signatures[i].subject) << i;
            EXPECT_EQ(streamed.signatures[i].timestamped, whole.signatures[i].timestamped) << i;
            EXPECT_EQ(streamed.signatures[i].chainsToRoot, whole.signatures[i].chainsToRoot) << i;
        }
        // The file verifies although none of its signatures used the digest, which shows that the
        // check fell back to reading the file and did not fail.
        if (file == u"paged.exe"_s) {
            EXPECT_EQ(streamed.status, AuthenticodeStatus::Verified);
            EXPECT_EQ(streamed.streamedSignatures, 0);
        }
        if (streamable.contains(file)) {
            EXPECT_GT(streamed.signatures.size(), 0u);
            // Equal counts mean that none of the signatures needed a second read, which for
            // dual.cab includes its additional one.
            EXPECT_EQ(streamed.streamedSignatures, static_cast<int>(streamed.signatures.size()));
        }
    }
}

// The digest is that of the file's bytes whole, however they are cut, and none at all
// before the last byte arrived or for bytes of another layout.
TEST(AuthenticodeDigest, TheSameForAnyPiecesAndNoneForAFileNotWhole)
{
    const test::SignedFixtures fixtures;
    PATCHWELL_SIGNED_FIXTURES(fixtures);
    const QByteArray bytes = fixtures.Bytes(u"good.cab"_s);
    const QByteArray digest = StreamedDigest(bytes);
    // A SHA-256 digest of 32 bytes makes 64 hex digits.
    ASSERT_EQ(digest.size(), 64);
    // 3 cuts through the four-byte mark of the CAB, 59 to 61 lie around the end of the 60-byte
    // header of a signed one, and the last leaves a single byte outstanding.
    for (const qsizetype first : {qsizetype(3), qsizetype(59), qsizetype(60), qsizetype(61),
                                  qsizetype(4096), bytes.size() - 1}) {
        AuthenticodeDigest pieces;
        pieces.Add(bytes.constData(), static_cast<std::size_t>(first));
        // Asking too early gives nothing and must not disturb the running state, since the rest is
        // added to the same object afterwards.
        EXPECT_TRUE(pieces.HexDigest(bytes.size()).isEmpty()) << first;
        pieces.Add(bytes.constData() + first, static_cast<std::size_t>(bytes.size() - first));
        EXPECT_EQ(pieces.HexDigest(bytes.size()), digest) << first;
        // The object is used again for the same bytes in one piece, so anything that Reset left
        // behind would change the digest.
        pieces.Reset();
        pieces.Add(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        EXPECT_EQ(pieces.HexDigest(bytes.size()), digest) << first;
    }
    // The signature is not covered: the digest of a file with another is the same.
    QByteArray otherSignature = bytes;
    // The signature stands at the end of the file, so a byte 100 from the end belongs to it.
    otherSignature[otherSignature.size() - 100] ^= 0x55;
    EXPECT_EQ(StreamedDigest(otherSignature), digest);
    // Unsigned files count as another layout here, even when they are a proper CAB or PE image.
    for (const QString& name : {u"unsigned.cab"_s, u"unsigned.exe"_s, u"readme.txt"_s})
        EXPECT_TRUE(StreamedDigest(fixtures.Bytes(name)).isEmpty()) << name.toStdString();
    EXPECT_EQ(StreamedDigest(fixtures.Bytes(u"good.exe"_s)).size(), 64);
}

TEST(Authenticode, TheFormatIsJudgedByTheBytesNotTheName)
{
    const test::SignedFixtures fixtures;
    PATCHWELL_SIGNED_FIXTURES(fixtures);
    // The eight-byte mark of an OLE compound file, filled up with zeros to 512 bytes, the size of
    // its header. That alone has to be enough for Msi.
    test::WriteBytes(fixtures.Path(u"ole.bin"_s),
                     QByteArray("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + QByteArray(504, '\0'));
    // This archive and the next differ only in the name of their member, so that name must be what
    // tells an APPX from an ordinary zip.
    test::WriteBytes(fixtures.Path(u"appx.bin"_s), ZipOf("AppxManifest.xml"));
    test::WriteBytes(fixtures.Path(u"zip.bin"_s), ZipOf("readme.txt"));
    // The text ends before byte 60, where a DOS header would give the position of the PE header.
    test::WriteBytes(fixtures.Path(u"mz.bin"_s), "MZ but nothing more of a PE image");
    // A catalogue file is a DER PKCS#7 signedData: the signature of good.cab is one.
    const QByteArray der = fixtures.Bytes(u"good.p7"_s);
    ASSERT_FALSE(der.isEmpty());
    test::WriteBytes(fixtures.Path(u"cat.bin"_s), der);
    struct Case
    {
        const char* file;
        const char* servedAs;
        SignedFormat format;
    };
    // Most names contradict the content. unsigned.exe stays Pe as .msp, .ps1, .appxbundle or
    // without an extension, while an ordinary zip called .appx and a text called .msu stay None.
    // kb1.PS1 covers an extension in capitals.
    const Case cases[] = {
        {"unsigned.exe", "kb1.msp", SignedFormat::Pe},
        {"unsigned.exe", "kb1.ps1", SignedFormat::Pe},
        {"unsigned.exe", "kb1", SignedFormat::Pe},
        {"unsigned.exe", "kb1.appxbundle", SignedFormat::Pe},
        {"unsigned.cab", "kb1.txt", SignedFormat::Cab},
        {"ole.bin", "kb1.mst", SignedFormat::Msi},
        {"cat.bin", "kb1", SignedFormat::Cat},
        {"appx.bin", "kb1.zip", SignedFormat::Appx},
        {"good.ps1", "kb1.txt", SignedFormat::Script},
        {"good.ps1xml", "kb1.xml", SignedFormat::Script},
        {"unsigned.ps1", "kb1.PS1", SignedFormat::Script},
        {"zip.bin", "kb1.appx", SignedFormat::None},
        {"mz.bin", "kb1.exe", SignedFormat::None},
        {"readme.txt", "kb1.msu", SignedFormat::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as " + c.servedAs);
        EXPECT_EQ(
            FormatOf(fixtures.Path(QString::fromLatin1(c.file)), QString::fromLatin1(c.servedAs)),
            c.format);
    }
}

TEST(Authenticode, TheDescriptorIsCheckedNotWhatTheNameHoldsNow)
{
    const test::SignedFixtures fixtures;
    PATCHWELL_SIGNED_FIXTURES(fixtures);
    const QString path = fixtures.Path(u"swapped.cab"_s);
    ASSERT_TRUE(QFile::copy(fixtures.Path(u"unsigned.cab"_s), path));
    // Opened before the swap, while the name still leads to the unsigned file.
    const int descriptor = OpenToRead(path);
    ASSERT_GE(descriptor, 0);
    // A good package under the name now; the open file is still the unsigned one.
    ASSERT_TRUE(QFile::rename(path, fixtures.Path(u"swapped-away.cab"_s)));
    ASSERT_TRUE(QFile::copy(fixtures.Path(u"good.cab"_s), path));
    // A check that went back to the name would find good.cab and answer Verified.
    EXPECT_EQ(VerifyAuthenticode(descriptor, fixtures.Roots()).status,
              AuthenticodeStatus::NotSigned);
    ::close(descriptor);
}

TEST(Authenticode, AMissingVerifierFailsEveryCheckWithItsReason)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows checks with WinVerifyTrust: there is no verifier program to miss";
#else
    const test::SignedFixtures fixtures;
    PATCHWELL_SIGNED_FIXTURES(fixtures);
    // qgetenv returns a copy, which stays valid while setenv replaces the variable.
    const QByteArray path = qgetenv("PATH");
    ::setenv("PATH", QFile::encodeName(fixtures.Path(u"ca"_s)).constData(), 1);
    // The search path is changed for this one call and restored before the checks, so a failing
    // check cannot leave later tests without their programs.
    const AuthenticodeResult result = VerifyFile(fixtures.Path(u"good.cab"_s), fixtures.Roots());
    ::setenv("PATH", path.constData(), 1);
    // The reason has to name the program, so that the user learns what to install.
    EXPECT_EQ(result.status, AuthenticodeStatus::VerifierMissing);
    EXPECT_TRUE(result.detail.contains(u"osslsigncode"_s)) << result.detail.toStdString();
#endif
}

TEST(Authenticode, AVerifierTooOldSaysSo)
{
#ifdef _WIN32
    GTEST_SKIP()
        << "Windows checks with WinVerifyTrust: there is no verifier program to be too old";
#else
    const test::SignedFixtures fixtures;
    PATCHWELL_SIGNED_FIXTURES(fixtures);
    // What osslsigncode 2.5, Debian 12's own, answers to an option it does not know.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString old = bin.filePath(u"osslsigncode"_s);
    // The stub needs nothing from the search path: its interpreter is given by an absolute path,
    // and echo and exit are built into the shell.
    test::WriteBytes(old, "#!/bin/sh\necho 'Unknown option: -ignore-cdp'\necho\n"
                          "echo 'Usage: osslsigncode'\nexit 255\n");
    // Without execute permission the stub could not be started, and the test would meet the
    // missing verifier instead of the old one.
    ASSERT_TRUE(QFile::setPermissions(old, QFile::ReadOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    ::setenv("PATH", QFile::encodeName(bin.path()).constData(), 1);
    // The search path now holds only the stub's folder, so an installed osslsigncode cannot be
    // picked up in its place.
    const AuthenticodeResult result = VerifyFile(fixtures.Path(u"good.cab"_s), fixtures.Roots());
    ::setenv("PATH", path.constData(), 1);
    // The program was found and did run, so this is Failed and not VerifierMissing. The detail
    // tells the user which version is needed.
    EXPECT_EQ(result.status, AuthenticodeStatus::Failed);
    EXPECT_TRUE(result.detail.contains(u"too old: 2.6 or later"_s)) << result.detail.toStdString();
#endif
}

TEST(Authenticode, ASignatureOfHostileBytesIsReadSafely)
{
#ifdef _WIN32
    GTEST_SKIP() << "the signature is read by WinVerifyTrust on Windows, not by the OpenSSL reader "
                    "this test feeds";
#else
    const test::SignedFixtures fixtures;
    PATCHWELL_SIGNED_FIXTURES(fixtures);
    QProcess extract;
    extract.start(u"osslsigncode"_s,
                  {u"extract-signature"_s, u"-in"_s, fixtures.Path(u"dual.cab"_s), u"-out"_s,
                   fixtures.Path(u"dual.p7"_s)});
    ASSERT_TRUE(extract.waitForFinished());
    const QByteArray der = fixtures.Bytes(u"dual.p7"_s);
    ASSERT_FALSE(der.isEmpty());
    const std::vector<SignatureFound> whole = ReadSignatures(der, fixtures.Roots());
    // Both signatures come out of one extracted block. This intact reading sets the limit of two
    // that the damaged copies below are held to.
    ASSERT_EQ(whole.size(), 2u);
    // The order is that of the fixture table: the primary signature ends at an untrusted root, the
    // second reaches the given one.
    EXPECT_FALSE(whole[0].chainsToRoot);
    EXPECT_TRUE(whole[1].chainsToRoot);
    // Cut anywhere, or with bytes flipped, it yields at most what it holds, never a crash.
    for (qsizetype cut = 0; cut < der.size(); cut += 97)
        EXPECT_LE(ReadSignatures(der.left(cut), fixtures.Roots()).size(), 2u) << cut;
    for (qsizetype at = 0; at < der.size(); at += 61) {
        QByteArray flipped = der;
        // XOR with 0xff inverts all eight bits, so the byte differs from the original whatever it
        // was. Steps of 61 spread the damage over tags, lengths and content.
        flipped[at] = static_cast<char>(flipped[at] ^ 0xff);
        EXPECT_LE(ReadSignatures(flipped, fixtures.Roots()).size(), 2u) << at;
    }
    // 0x30 is the DER tag of a SEQUENCE and, read as a length, means 48. The bytes look like
    // sequences nested in each other but never amount to a signature.
    EXPECT_TRUE(ReadSignatures(QByteArray(4096, '\x30'), {}).empty());
#endif
}

TEST(Quarantine, KeepsCopiesOfItsOwnAndOnlyTheNewestWithinItsBound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(u"refused.cab"_s);
    test::WriteBytes(source, "refused bytes");
    // One descriptor serves all the copies. Each call must therefore read from the start of the
    // file, wherever the previous call left the position.
    const int descriptor = OpenToRead(source);
    ASSERT_GE(descriptor, 0);
    const QString folder = dir.filePath(u"program/Quarantine"_s);
    QStringList kept;
    // Five more than the bound, so the first five copies have to make room.
    for (int i = 0; i < kQuarantineFiles + 5; ++i) {
        // The number is padded to two digits, giving kb00.cab, kb01.cab and so on. The folder does
        // not exist before the first call.
        const Result<QString> keptAt =
            KeepInQuarantine(descriptor, folder, u"kb%1.cab"_s.arg(i, 2, 10, QChar(u'0')));
        ASSERT_TRUE(keptAt) << keptAt.Failure().Reason().toStdString();
        const QString path = *keptAt;
        // Read back at once, since a later round may remove this copy.
        EXPECT_EQ(test::ReadBytes(path), QByteArray("refused bytes"));
        // The name comes from the returned path and not from the one asked for, as the two need
        // not be equal.
        kept.append(QFileInfo(path).fileName());
    }
    ::close(descriptor);
#ifndef _WIN32
    // Neither the group nor others may list the folder that the call created.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions());
#endif
    // The oldest went first: what is left is the last ones kept.
    const QStringList left = QDir(folder).entryList(QDir::Files, QDir::Name);
    // `kept` is in the order of keeping, so its tail holds the newest names. They are sorted only
    // afterwards, to match the listing by name.
    QStringList newest = kept.mid(kept.size() - kQuarantineFiles);
    std::sort(newest.begin(), newest.end());
    EXPECT_EQ(left.join(u' '), newest.join(u' '));
}

TEST(PublisherSettings, OptionsEnvironmentAndSettingsFile)
{
    const test::SignedFixtures fixtures;
    PATCHWELL_SIGNED_FIXTURES(fixtures);
    struct Case
    {
        QStringList arguments;
        QStringList environment; // NAME=VALUE
        QString iniLines;
        QStringList publishers;
        bool requireSignature;
        QString error; // what the usage error starts with; empty: none
    };
    const QString roots = fixtures.Roots();
    // The first three cases give the settings by option, by environment and by settings file.
    // Repeated --publisher options add up and a comma stays part of a name, while the
    // environment's list is split at semicolons and the blank after one is dropped. The remaining
    // cases are usage errors: a value that is no boolean, publishers or a required signature
    // without roots, and roots that cannot be used.
    const Case cases[] = {
        {{u"--publisher-roots"_s, roots, u"--publisher"_s, u"Contoso Ltd"_s, u"--publisher"_s,
          u"Oracle America, Inc."_s, u"--require-signature"_s},
         {},
         {},
         {u"Contoso Ltd"_s, u"Oracle America, Inc."_s},
         true,
         {}},
        {{},
         {u"PATCHWELL_PUBLISHER_ROOTS="_s + roots,
          u"PATCHWELL_PUBLISHER=Contoso Ltd; Fabrikam Inc"_s, u"PATCHWELL_REQUIRE_SIGNATURE=1"_s},
         {},
         {u"Contoso Ltd"_s, u"Fabrikam Inc"_s},
         true,
         {}},
        {{},
         {},
         u"publisher-roots="_s + roots + u"\npublisher=Contoso Ltd\nrequire-signature=false\n"_s,
         {u"Contoso Ltd"_s},
         false,
         {}},
        {{u"--publisher-roots"_s, roots},
         {u"PATCHWELL_REQUIRE_SIGNATURE=maybe"_s},
         {},
         {},
         false,
         u"require-signature must be"_s},
        {{u"--publisher"_s, u"Contoso Ltd"_s},
         {},
         {},
         {},
         false,
         u"--publisher needs --publisher-roots"_s},
        {{u"--require-signature"_s},
         {},
         {},
         {},
         false,
         u"--require-signature needs --publisher-roots"_s},
        {{u"--publisher-roots"_s, fixtures.Path(u"readme.txt"_s)},
         {},
         {},
         {},
         false,
         u"The publisher roots file"_s},
        // Only Windows has a code-signing trust of its own: elsewhere a usage error.
        {{u"--publisher-roots"_s, u"system"_s},
         {},
         {},
         {},
         false,
         u"--publisher-roots system asks for the system's own code-signing trust"_s},
        {{u"--publisher-roots"_s, fixtures.Path(u"absent.pem"_s)},
         {},
         {},
         {},
         false,
         u"Cannot read the publisher roots file"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString() + " " +
                     c.environment.join(u' ').toStdString());
        QCommandLineParser parser;
        AddSettingsOptions(parser);
        // parse() reports a bad option by returning false, where process() would end the test
        // program. The first entry stands for the program's own name.
        ASSERT_TRUE(parser.parse(QStringList{u"patchwell-cli"_s} + c.arguments))
            << parser.errorText().toStdString();
        // Starts out empty, so variables set on the machine running the test cannot change the
        // outcome.
        QProcessEnvironment environment;
        for (const QString& pair : c.environment)
            environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        // PATCHWELL_SETTINGS is set only for a case with lines of its own, so a file left by an
        // earlier case is not named to a later one.
        if (!c.iniLines.isEmpty()) {
            const QString ini = fixtures.Path(u"patchwell.ini"_s);
            QFile file(ini);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("[Patchwell]\n" + c.iniLines.toUtf8());
            // Closing writes out the buffered bytes, which must be on disk before ResolveSettings
            // reads the file.
            file.close();
            environment.insert(u"PATCHWELL_SETTINGS"_s, ini);
        }
        environment.insert(u"PATCHWELL_PROGRAM_FOLDER"_s, fixtures.Path(u"program"_s));
        const SettingsResult result =
            ResolveSettings(parser, environment, fixtures.Path({}), false);
        const bool systemTrust = c.arguments.contains(QLatin1StringView(kSystemTrust));
        // Where the system has its own trust, the expected error does not apply: the word is
        // accepted and kept as it stands in place of a path.
        if (systemTrust && SystemTrustAvailable()) {
            EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
            EXPECT_EQ(result.settings.publisherRoots, QLatin1StringView(kSystemTrust));
            continue;
        }
        if (!c.error.isEmpty()) {
            // Only the start is compared, since the rest of a message may hold a path that changes
            // with each run. The settings are not looked at after an error.
            EXPECT_TRUE(result.error.startsWith(c.error)) << result.error.toStdString();
            continue;
        }
        ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();
        // Each case that gets this far named the same roots file, whichever way it was given.
        EXPECT_EQ(result.settings.publisherRoots, roots);
        EXPECT_EQ(result.settings.publishers, c.publishers);
        EXPECT_EQ(result.settings.requireSignature, c.requireSignature);
    }
}

} // namespace
} // namespace patchwell
