#include "platform/Authenticode.h"
#include "SignedFixtures.h"
#include "TestSupport.h"
#include "platform/Settings.h"

#include <QCommandLineParser>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

AuthenticodeResult VerifyFile(const QString& path, const QString& roots)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(descriptor, 0) << path.toStdString();
    AuthenticodeResult result = VerifyAuthenticode(descriptor, roots);
    ::close(descriptor);
    return result;
}

TEST(Authenticode, EachFixtureGetsItsStatusAndTheSignerIsReadFromTheSignature)
{
    const test::SignedFixtures fixtures;
    PATCHWELL_SIGNED_FIXTURES(fixtures);
    struct Case
    {
        const char* file;
        AuthenticodeStatus status;
        const char* subject; // empty: none expected
    };
    const Case cases[] = {
        {"good.cab", AuthenticodeStatus::Verified, "/CN=Contoso Code Signing/O=Contoso Ltd"},
        {"disallowed.cab", AuthenticodeStatus::Verified,
         "/CN=Fabrikam Code Signing/O=Fabrikam Inc"},
        {"tampered.cab", AuthenticodeStatus::DigestMismatch, ""},
        {"untrusted.cab", AuthenticodeStatus::UntrustedRoot, ""},
        {"unsigned.cab", AuthenticodeStatus::NotSigned, ""},
        {"notcodesigning.cab", AuthenticodeStatus::NotCodeSigning, ""},
        {"expired.cab", AuthenticodeStatus::Expired, ""},
        {"expired-timestamped.cab", AuthenticodeStatus::Verified,
         "/CN=Contoso Code Signing 2020/O=Contoso Ltd"},
        {"readme.txt", AuthenticodeStatus::UnknownFormat, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const AuthenticodeResult result =
            VerifyFile(fixtures.Path(QString::fromLatin1(c.file)), fixtures.Roots());
        EXPECT_EQ(result.status, c.status) << result.detail.toStdString();
        if (*c.subject) {
            EXPECT_EQ(result.subject, QString::fromLatin1(c.subject));
            EXPECT_EQ(result.issuer, u"/CN=Patchwell Test Root/O=Patchwell Test"_s);
            EXPECT_FALSE(result.signingTime.isEmpty());
        }
    }
    // Only the countersigned one vouches for its time.
    EXPECT_TRUE(
        VerifyFile(fixtures.Path(u"expired-timestamped.cab"_s), fixtures.Roots()).timestamped);
    EXPECT_FALSE(VerifyFile(fixtures.Path(u"good.cab"_s), fixtures.Roots()).timestamped);
    // The same file against roots that do not include its CA.
    EXPECT_EQ(VerifyFile(fixtures.Path(u"good.cab"_s), fixtures.Path(u"other.crt"_s)).status,
              AuthenticodeStatus::UntrustedRoot);
}

TEST(Authenticode, TheDescriptorIsCheckedNotWhatTheNameHoldsNow)
{
    const test::SignedFixtures fixtures;
    PATCHWELL_SIGNED_FIXTURES(fixtures);
    const QString path = fixtures.Path(u"swapped.cab"_s);
    ASSERT_TRUE(QFile::copy(fixtures.Path(u"unsigned.cab"_s), path));
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    // A good package under the name now; the open file is still the unsigned one.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(fixtures.Path(u"good.cab"_s), path));
    EXPECT_EQ(VerifyAuthenticode(descriptor, fixtures.Roots()).status,
              AuthenticodeStatus::NotSigned);
    ::close(descriptor);
}

TEST(Authenticode, AMissingVerifierFailsEveryCheckWithItsReason)
{
    const test::SignedFixtures fixtures;
    PATCHWELL_SIGNED_FIXTURES(fixtures);
    const QByteArray path = qgetenv("PATH");
    ::setenv("PATH", QFile::encodeName(fixtures.Path(u"ca"_s)).constData(), 1);
    const AuthenticodeResult result = VerifyFile(fixtures.Path(u"good.cab"_s), fixtures.Roots());
    ::setenv("PATH", path.constData(), 1);
    EXPECT_EQ(result.status, AuthenticodeStatus::VerifierMissing);
    EXPECT_TRUE(result.detail.contains(u"osslsigncode"_s)) << result.detail.toStdString();
}

TEST(Authenticode, AVerifierTooOldSaysSo)
{
    const test::SignedFixtures fixtures;
    PATCHWELL_SIGNED_FIXTURES(fixtures);
    // What osslsigncode 2.5, Debian 12's own, answers to an option it does not know.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString old = bin.filePath(u"osslsigncode"_s);
    test::WriteBytes(old, "#!/bin/sh\necho 'Unknown option: -ignore-cdp'\necho\n"
                          "echo 'Usage: osslsigncode'\nexit 255\n");
    ASSERT_TRUE(QFile::setPermissions(old, QFile::ReadOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    ::setenv("PATH", QFile::encodeName(bin.path()).constData(), 1);
    const AuthenticodeResult result = VerifyFile(fixtures.Path(u"good.cab"_s), fixtures.Roots());
    ::setenv("PATH", path.constData(), 1);
    EXPECT_EQ(result.status, AuthenticodeStatus::Failed);
    EXPECT_TRUE(result.detail.contains(u"too old: 2.6 or later"_s)) << result.detail.toStdString();
}

TEST(Authenticode, NameFieldsKeepAnEscapedSlashInsideTheirValue)
{
    // A common name that tries to pass for an organisation.
    const QString subject = uR"(/CN=Evil\/O=Contoso Ltd/O=Fabrikam Inc)"_s;
    EXPECT_EQ(NameFieldValues(subject, u"O"_s), QStringList{u"Fabrikam Inc"_s});
    EXPECT_EQ(NameFieldValues(subject, u"CN"_s), QStringList{u"Evil/O=Contoso Ltd"_s});
    EXPECT_EQ(NameFieldValues(uR"(/CN=a\\/O=b)"_s, u"O"_s), QStringList{u"b"_s});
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
        ASSERT_TRUE(parser.parse(QStringList{u"patchwell-cli"_s} + c.arguments))
            << parser.errorText().toStdString();
        QProcessEnvironment environment;
        for (const QString& pair : c.environment)
            environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        if (!c.iniLines.isEmpty()) {
            const QString ini = fixtures.Path(u"patchwell.ini"_s);
            QFile file(ini);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("[Patchwell]\n" + c.iniLines.toUtf8());
            file.close();
            environment.insert(u"PATCHWELL_SETTINGS"_s, ini);
        }
        environment.insert(u"PATCHWELL_PROGRAM_FOLDER"_s, fixtures.Path(u"program"_s));
        const SettingsResult result =
            ResolveSettings(parser, environment, fixtures.Path({}), false);
        if (!c.error.isEmpty()) {
            EXPECT_TRUE(result.error.startsWith(c.error)) << result.error.toStdString();
            continue;
        }
        ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();
        EXPECT_EQ(result.settings.publisherRoots, roots);
        EXPECT_EQ(result.settings.publishers, c.publishers);
        EXPECT_EQ(result.settings.requireSignature, c.requireSignature);
    }
}

} // namespace
} // namespace patchwell
