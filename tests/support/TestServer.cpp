/*
 * Starts the one HTTPS console server that the tests share and gives out the URLs and transfer
 * options that reach it. The first call of Instance() runs the constructor, which gets the
 * certificate files in place, starts the server and throws when a step fails. The options it
 * started with are kept, so that a test can start another server from them.
 */
#include "TestServer.h"

#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace patchwell {

TestServer& TestServer::Instance()
{
    // Built once, even when several threads arrive together. If the constructor throws, the object
    // stays unbuilt and the next call tries again.
    static TestServer server;
    return server;
}

TestServer::TestServer()
{
    // Static, so that the folder outlives this constructor. It is complete before the server
    // object is, so at exit it is destroyed after it.
    static QTemporaryDir folder;
    m_folder = folder.path();
    ConsoleServerOptions options;
#ifdef _WIN32
    // make-cert is a shell script, which a Windows program cannot run; scripts/test-windows
    // makes the certificate and names its folder. Schannel matches a certificate's DNS
    // names only, so the URLs name the server as localhost.
    const QString certFolder = qEnvironmentVariable("PATCHWELL_TEST_CERT_FOLDER");
    if (certFolder.isEmpty())
        throw std::runtime_error("PATCHWELL_TEST_CERT_FOLDER names no folder made by "
                                 "scripts/make-cert (scripts/test-windows sets it)");
    options.host = "localhost";
#else
    const QString certFolder = m_folder + u"/cert"_s;
    if (test::RunProgram(
            {"bash", PATCHWELL_SOURCE_DIR "/scripts/make-cert", certFolder.toStdString()}) != 0)
        throw std::runtime_error("scripts/make-cert failed");
#endif
    m_caFile = certFolder + u"/ca.crt"_s;

    options.certFile = (certFolder + u"/server.crt"_s).toStdString();
    options.keyFile = (certFolder + u"/server.key"_s).toStdString();
    options.scrambleKey = Settings::DefaultKey();
    m_options = options;
    m_server = std::make_unique<ConsoleServer>(options);
    if (!m_server->Start())
        throw std::runtime_error("console server: " + m_server->Error());
}

QString TestServer::Url(const std::string& path) const
{
    return QString::fromStdString(m_server->BaseUrl() + path);
}

QString TestServer::Authority() const
{
    return QString::fromStdString(m_server->Authority());
}

TransferOptions TestServer::Options() const
{
    TransferOptions options;
    options.caFile = m_caFile;
    options.connectTimeout = std::chrono::milliseconds(2000);
    options.stallTimeout = std::chrono::milliseconds(2000);
    return options;
}

QByteArray TestServer::PackageBytes(const std::string& path, std::int64_t size)
{
    // Needs no zeroing first: FillPackageBytes is asked for all size bytes, from offset 0.
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    FillPackageBytes(path, 0, bytes.data(), static_cast<std::size_t>(size));
    return bytes;
}

} // namespace patchwell
