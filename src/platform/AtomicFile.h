#pragma once

#include <QByteArrayView>
#include <QSaveFile>
#include <QString>

#include <optional>

namespace patchwell {

// A file replaced whole or not at all. What is written goes to QSaveFile's new copy
// beside it, which only Commit renames over the file, once every byte is written out
// (QSaveFile syncs it on the way, paying no heed to a failed sync). Until then, and after
// any failure, the file stays as it was, and the copy goes as soon as a call fails or the
// object goes uncommitted. Links in the path are followed: a file in a folder that another
// account can write to goes through SafeFolder instead.
class AtomicFile
{
public:
    explicit AtomicFile(const QString& path);

    bool Open();
    bool Write(QByteArrayView bytes);
    bool Commit();
    // Drops the new copy; the file stays as it was.
    void Cancel();

    // Why the first failed call failed. Every call after a failure, a Cancel or a Commit
    // fails.
    const QString& ErrorString() const { return m_error; }

private:
    bool Fail();

    std::optional<QSaveFile> m_file;
    QString m_error;
};

} // namespace patchwell
