#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace patchwell {

// One running copy per program folder and user. The first copy holds a lock and listens
// on a local socket, both in a folder only the user can reach (the user's runtime folder,
// mode 0700); a later copy asks it to raise its window and quits.
class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString& programFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the one running copy. A lock left by a copy that
    // died is taken over. When no lock can be made at all (no private folder), the
    // process runs as the one copy.
    bool TryBecomePrimary();

    // From a second copy: tells the first to raise its window. False when no first copy
    // answered (it may still be starting).
    bool NotifyPrimary(int timeoutMs = 2000) const;

    QString LockPath() const { return m_lockPath; }
    QString ServerName() const { return m_serverName; }

signals:
    void activationRequested();

private:
    QString m_lockPath;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace patchwell
