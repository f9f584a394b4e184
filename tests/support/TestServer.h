#pragma once

#include "ConsoleServer.h"
#include "PackageBody.h"
#include "platform/Settings.h"
#include "transfer/TransferOptions.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace patchwell {

// One HTTPS console server on 127.0.0.1 for the whole test program, with a certificate
// authority made for this run.
class TestServer
{
public:
    static TestServer& Instance();

    ConsoleServer& Server() { return *m_server; }
    const QString& CaFile() const { return m_caFile; }
    // "https://127.0.0.1:PORT" + path.
    QString Url(const std::string& path) const;
    QString Authority() const;
    // Test options: this run's CA, short time limits.
    TransferOptions Options() const;
    // What another HTTPS console server of a test starts from: this one's certificate,
    // address and scramble key.
    const ConsoleServerOptions& HttpsOptions() const { return m_options; }

    static QByteArray PackageBytes(const std::string& path, std::int64_t size);

private:
    TestServer();

    QString m_folder;
    QString m_caFile;
    ConsoleServerOptions m_options;
    std::unique_ptr<ConsoleServer> m_server;
};

} // namespace patchwell
