#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr QByteArrayView kActivate = "activate\n";

// A folder only this user can reach: a real folder (no link), owned by the user, that
// nobody else may read, write or enter. One that is not the user's, or was ever open to
// others (who may have left a lock or a socket in it), is never used.
bool MakePrivateFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info = {};
    return ::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Where the lock and the socket live: the user's runtime folder, else a private folder
// of the user's in the temporary folder, else one in the user's cache folder (when another
// account took that name in the temporary folder first).
QString RuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && MakePrivateFolder(runtime))
        return runtime;
    const QString user = QString::number(::geteuid());
    const QString inTemp = QDir::tempPath() + u"/patchwell-"_s + user;
    if (MakePrivateFolder(inTemp))
        return inTemp;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty() && QDir().mkpath(cache)) {
        const QString inCache = cache + u"/patchwell-run-"_s + user;
        if (MakePrivateFolder(inCache))
            return inCache;
    }
    return {};
}

QString InstanceId(const QString& programFolder)
{
    QString canonical = QFileInfo(programFolder).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = QDir::cleanPath(QDir(programFolder).absolutePath());
    return QString::fromLatin1(
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
}

} // namespace

SingleInstance::SingleInstance(const QString& programFolder, QObject* parent) : QObject(parent)
{
    const QString id = InstanceId(programFolder);
    // Only this user can reach the folder: no other account can hold the lock, answer in
    // place of a first copy, or be woken by this one.
    const QString folder = RuntimeFolder();
    if (folder.isEmpty())
        return;
    m_lockPath = folder + u"/patchwell-"_s + id + u".lock"_s;
    m_serverName = folder + u"/patchwell-"_s + id + u".socket"_s;
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::TryBecomePrimary()
{
    // Without a private folder there is no lock to take; the program runs anyway.
    if (m_lockPath.isEmpty())
        return true;
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // A lock whose holder no longer runs is stale at once; a live holder never is.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        // Only a live holder means another copy; a lock that cannot be made at all does
        // not stop this one.
        const bool held = m_lock->error() == QLockFile::LockFailedError;
        m_lock.reset();
        return !held;
    }
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(m_serverName); // a socket file left by a dead copy
    if (m_server->listen(m_serverName)) {
        connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = m_server->nextPendingConnection()) {
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                    if (socket->readAll().contains(kActivate.data()))
                        emit activationRequested();
                    socket->disconnectFromServer();
                });
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    return true;
}

bool SingleInstance::NotifyPrimary(int timeoutMs) const
{
    if (m_serverName.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kActivate.data(), kActivate.size());
    const bool written = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return written;
}

} // namespace patchwell
