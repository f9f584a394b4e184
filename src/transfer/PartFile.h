#pragma once

#include <QFile>
#include <QString>

namespace patchwell {

// A file written under a temporary name beside its target and renamed over it once
// complete, so that the target is never seen half written and an abandoned transfer
// never destroys it. The temporary file is removed unless committed.
class PartFile
{
public:
    explicit PartFile(QString targetPath);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Creates the temporary file (mode as for any new file). False when the folder is
    // missing or not writable.
    bool Open();
    bool Write(const char* data, qint64 size);
    // Empties the temporary file to start over.
    bool Truncate();
    // Closes and renames over the target. False (the target untouched, the temporary
    // file removed) when that fails.
    bool Commit();
    void Discard();

private:
    QString m_targetPath;
    QFile m_file;
    bool m_created = false;
};

} // namespace patchwell
