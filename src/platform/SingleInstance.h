#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace patchwell {

// One running copy per program folder, machine-wide. The first copy holds a lock and
// listens on a local socket; a later copy asks it to raise its window and quits.
class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString& programFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the one running copy. A lock left by a copy that
    // died is taken over.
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
