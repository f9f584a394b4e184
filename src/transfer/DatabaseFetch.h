#pragma once

#include "platform/AtomicFile.h"
#include "platform/SafeFolder.h"
#include "platform/Settings.h"
#include "transfer/DownloadFile.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace patchwell {

enum class DatabaseFile {
    SizeList,       // Patchsize.BIN -> PatchSize.ini, plain as fetched
    Win10Urls,      // WIN10_1234: package URLs of the Windows patches
    Win10Patches,   // WIN10_5678: the Windows patch list
    ThirdPartyUrls, // MSTP_1234: package URLs of the third-party updates
    ThirdPartyApps, // MSTP_5678: applications and their updates
    OsVersionUrls,  // 1234: package URLs of the OS-versions database
    OsVersions,     // 5678: OS versions and their patch lines
};

struct DatabaseFileInfo
{
    DatabaseFile id;
    QString remotePath; // on the console server
    QString localName;  // in the program folder
    QString plainName;  // in the plain-copy folder; empty for the size list
};

// The seven files in fetch order: the size list, then the six scrambled databases.
const std::vector<DatabaseFileInfo>& DatabaseFiles();
const DatabaseFileInfo& DatabaseFileInfoOf(DatabaseFile file);

// Expected size given to every start-up download.
inline constexpr std::int64_t kDatabasePlaceholderSize = 500;
inline constexpr auto kSizeCacheName = "PatchSize.ini";

QString ConsoleServerUrl(const Settings& settings, const QString& remotePath);
QString LocalCopyPath(const Settings& settings, DatabaseFile file);
QString PlainCopyPath(const Settings& settings, DatabaseFile file);
// Deletes every database's plain copy, as a command or the window does when it ends; also
// what an earlier run that was killed left behind.
void DeletePlainCopies(const Settings& settings);
QString SizeCachePath(const Settings& settings);

// The start-up fetch: the size list and the six databases, a few side by side, each
// fetched whatever its local copy holds. The size list replaces the size cache only when
// it arrived whole; a failed file keeps its old copy. The strip shows while they run and
// DatabaseFetchProgress says where they stand; the "Downloading Failed" box of each failed
// file follows once all have ended, in table order, then DatabaseFetchEnded. Every report
// comes from the calling thread. Returns how many of the seven failed.
int RunStartupFetch(const Settings& settings, const DownloadContext& context);

// The six scrambled downloads in the same way. Returns how many failed.
int FetchDatabases(const Settings& settings, const DownloadContext& context);

// Unscrambles sourcePath into destinationPath: every byte XOR key[i mod 8], written as
// text with each line feed as carriage return and line feed. The destination is
// replaced only when the whole copy is written: a missing source, a failed read or a
// failed write (full disk, read-only folder) leaves it as it was and says why.
// The source is read by sourceTrust's rule: a database of the program folder only when
// it is this user's own regular file (anything else is refused).
// Scratch: the copy is one the program remakes from the source whenever it reads it, so
// it is not flushed to the disk.
Error DecryptDatabaseFile(const QString& sourcePath, const QString& destinationPath,
                          const ScrambleKey& key, FileTrust sourceTrust = FileTrust::OwnFile,
                          AtomicFile::Durability durability = AtomicFile::Durability::Flushed);

// Whether unscrambled bytes read as a catalogue: text (no control byte but tab, line
// feed and carriage return, where bytes unscrambled with another key hold about one in
// nine) with a section header, or with comments alone. Judged on the start of the text.
bool LooksLikeCatalogueText(QByteArrayView plain);
// The same for the start of the file open at `descriptor`; an empty file is text.
bool FileLooksLikeCatalogueText(int descriptor);

// What DecryptDatabase made of a local copy.
enum class PlainCopy {
    Made,    // the plain copy holds the local copy unscrambled
    Absent,  // no local copy, so no plain copy either; the size list, which has none
    NotText, // it does not read as a catalogue with the key set: its plain copy goes
};

// DecryptDatabaseFile of the local copy of `file` into its plain copy, creating the
// private plain-copy folder when needed. A local copy that cannot be read, or is not
// this user's regular file (a link, a FIFO, another account's file), is Refused and its
// plain copy goes; a plain copy that cannot be written (or a local copy then read) is
// Failed.
Result<PlainCopy> DecryptDatabase(const Settings& settings, DatabaseFile file);

} // namespace patchwell
