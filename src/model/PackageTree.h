#pragma once

#include "model/Manifest.h"
#include "model/PackageRecord.h"
#include "model/PrunePlan.h"
#include "platform/Error.h"
#include "platform/SafeFolder.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace patchwell {

// The package folder tree in the program folder (one spelling for both of its names).
inline constexpr auto kPackageTreeFolder = "RvWinUPD";

// kTemporaryPrefix (platform/SafeFolder.h): the start of our temporary files' names.

// The URL's last path component, without its query ("?...") or fragment ("#..."): the
// package's file name, for the download and for the look-up alike. nullopt when the URL
// has no path ("host", "http://host").
std::optional<QString> PackageFileName(const QString& url);

// A size text's leading decimal digits (a database's or a list column's), 0 when it has
// none, saturated at the largest value.
std::int64_t LeadingSize(const QString& text);

enum class PackageTargetKind {
    Ready,             // folder and filePath are set
    MissingUnderscore, // a "Win10", "2022" or "Win11" version without "_": the walk stops
    Refused,           // a name that is not one safe path component, no file name, or a
                       // link in the tree that leads out of it
};

struct PackageTarget
{
    PackageTargetKind kind = PackageTargetKind::Refused;
    int rule = 0; // 1 to 10, the folder rule that matched
    QString folder;
    QString filePath;
};

// What the tree holds for a package.
enum class Wholeness {
    Whole,       // the package's bytes, as the manifest recorded them (or, without a
                 // record, of the expected size)
    Absent,      // nothing there, or no regular file (a link, a FIFO...)
    SizeUnknown, // a file, but no expected size to judge it by
    WrongSize,   // not the expected size (or not the recorded one)
    Damaged,     // the recorded size, other bytes than the manifest's checksum
    Foreign,     // another account's file: never ours, whatever it holds
};

// The package tree of one program folder: where each package goes, whether it is
// whole, and the tree's paths. Every caller asks it, so that a package is looked for
// exactly where it is put. Safe to use from several threads at once.
class PackageTree
{
public:
    explicit PackageTree(const QString& programFolder);

    static QString RootOf(const QString& programFolder);
    const QString& Root() const { return m_root; }
    const QString& ProgramFolder() const { return m_programFolder; }

    // The folder of the tree that a record's package goes to, by the first of the ten
    // folder rules that matches, and the package file in it:
    //  1 third party: application \ update;
    //  2-7 a version naming "Win10", "2022" or "Win11" (tried in that order, without
    //      regard to case): KB \ family, the bit when it is x64, the text after the last
    //      "_" (MissingUnderscore without one);
    //  8 a patch filed under an OS-versions name: KB \ that name (before 2-7, since the
    //      name may hold a family's word);
    //  9 x64: KB \ version + bit; 10: KB \ version.
    // Every name passes SafePathComponent and no linked folder in the tree may lead out
    // of it, so the result never lies outside the tree; a link at the file's own name is
    // no package (never whole) and is replaced by the download.
    PackageTarget Target(const PackageRecord& record) const;

    // The path of a package stored by section and key (order 0 "section/key/file",
    // order 1 "key/section/file"), as the URL databases name them; nullopt for a name
    // that cannot be stored or a linked folder leading out of the tree.
    std::optional<QString> PathOf(const QString& url, const QString& section, const QString& key,
                                  int order) const;

    // Whether the record's package is whole in the tree. With a manifest record, the
    // file must still show the stat record taken when it was recorded (size, inode,
    // modification time: nothing is read), or else hash to the recorded checksum;
    // without one it must have the expected, non-zero size. A file is never followed
    // through a link, never opened unless regular, and never ours unless this user's.
    Wholeness Check(const PackageRecord& record) const;
    bool IsWhole(const PackageRecord& record) const { return Check(record) == Wholeness::Whole; }
    // The file, relative to the tree, that holds the record's package whole; nullopt
    // when it is not whole.
    std::optional<QString> WholeFile(const PackageRecord& record) const;
    // The same for a file of the tree given by its path.
    Wholeness CheckFile(const QString& filePath, std::int64_t expectedSize) const;

    // Whether the manifest (as read when first asked) records the file at filePath.
    bool IsRecorded(const QString& filePath) const;
    // Records a whole file of the tree that the manifest lacks (a run killed between
    // putting it in place and recording it): hashed now, with its stat record.
    Error RecordFound(const QString& filePath, const QString& url) const;

    // The first-level folder names of the tree, case-folded: a package whose section is
    // not among them is not there, without a look at its folder. Empty without a tree.
    const QSet<QString>& Sections() const;

    // Removes the folders of target, deepest first, that hold nothing (as a failed
    // package leaves them), never the tree itself.
    void RemoveEmptyFolders(const PackageTarget& target) const;

    // What keeps the listing of downloaded packages from seeing the whole tree: the tree,
    // or a folder of its first two levels, that exists but cannot be read. None when
    // every folder can be read (or there is no tree yet).
    Error UnreadableFolders() const;

    // The file's path relative to the tree when it lies inside it.
    std::optional<QString> RelativePath(const QString& filePath) const;
    // The path of a file named relative to the tree's root, as RelativePath gives it.
    QString FilePath(const QString& relative) const { return m_root + u'/' + relative; }

    // The package files the tree holds: this user's regular files at a package's depth
    // (first folder, second folder, file), hidden names (temporaries) left out, no link
    // followed. Sorted by path.
    std::vector<TreeFile> PackageFiles() const;
    // The package files that none of the records is placed at (compared without regard
    // to case, so that a tree carried to a case-blind disk keeps what is listed).
    PrunePlan PlanPrune(const std::vector<PackageRecord>& listed) const;
    // The package files the chosen records are placed at, each once (this user's regular
    // files only): what taking those packages out of the tree removes. It counts no share
    // of the tree (treeFiles stays 0): each was chosen by name.
    PrunePlan PlanRemoval(const std::vector<PackageRecord>& chosen) const;
    // A new folder of the program folder's trash for a prune at `when`:
    // "trash/YYYY-MM-DDTHHMM" in UTC, "-2", "-3"... after it when that one exists.
    QString NewTrashFolder(const QDateTime& when) const;
    // Takes the files out of the tree: their records leave the manifest first (both files
    // rewritten in one step under its lock), so that the manifest never names a file the
    // tree lacks; then each file moves to trashFolder under its path in the tree (or is
    // deleted when trashFolder is empty), and the folders they leave empty go. It stops
    // at the first failure; what was done stays done.
    Error Remove(const std::vector<TreeFile>& files, const QString& trashFolder) const;
    // Remove, then with a signing key SHA256SUMS signed again, also after a removal that
    // stopped half-way: the sums may already be rewritten, and the old signature would
    // no longer match them.
    struct Removal
    {
        Error removal;
        Error signing; // prefixed "SHA256SUMS could not be signed"
    };
    Removal RemoveAndSign(const std::vector<TreeFile>& files, const QString& trashFolder,
                          const QString& signingKey) const;

private:
    // Check, and the file it looked at.
    Wholeness CheckAt(const PackageRecord& record, QString& filePath) const;
    PackageTarget Place(int rule, const QString& first, const QString& second,
                        const QString& url) const;
    const std::map<QString, ManifestEntry>& Records() const;

    QString m_programFolder;
    QString m_root;
    // Read once, when first asked: a tree's manifest does not change under a listing.
    mutable std::once_flag m_recordsRead;
    mutable std::map<QString, ManifestEntry> m_records;
    mutable std::once_flag m_sectionsRead;
    mutable QSet<QString> m_sections;
};

} // namespace patchwell
