/*
 * Maps each package to a place two folders deep in the tree, judges what lies there, and plans and
 * carries out removals. Target picks a folder rule and Place turns its names into a path; Check,
 * PlanPrune and PlanRemoval start from Target, so they agree on where a package belongs. The
 * manifest records and first-level folder names are read once per object, so what RecordFound or
 * Remove changes afterwards does not show in them.
 */
#include "model/PackageTree.h"

#include "platform/SafeFolder.h"
#include "platform/SafeName.h"
#include "platform/Sha256.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

struct FamilyRule
{
    QStringView marker; // looked for in column 2 without regard to case
    QStringView prefix; // the folder name's start
    // The rule for x64; any other bit takes the next number, so the families cover 2 to 7 without
    // a gap.
    int x64Rule;
};

// Tried in this order: a name containing two of the markers takes the first.
constexpr std::array<FamilyRule, 3> kFamilyRules = {{
    {u"Win10", u"WIN10", 2},
    {u"2022", u"2022", 4},
    {u"Win11", u"WIN11", 6},
}};

PackageTarget Refused(int rule)
{
    PackageTarget target;
    target.kind = PackageTargetKind::Refused;
    target.rule = rule;
    return target;
}

} // namespace

PackageTree::PackageTree(const QString& programFolder)
    : m_programFolder(programFolder), m_root(RootOf(programFolder))
{}

QString PackageTree::RootOf(const QString& programFolder)
{
    return programFolder + u'/' + QString::fromLatin1(kPackageTreeFolder);
}

PackageTarget PackageTree::Place(int rule, const QString& first, const QString& second,
                                 const QString& url) const
{
    const auto safeFirst = SafePathComponent(first);
    const auto safeSecond = SafePathComponent(second);
    const auto fileName = PackageFileName(url);
    const auto safeFile = fileName ? SafePathComponent(*fileName) : std::nullopt;
    if (!safeFirst || !safeSecond || !safeFile)
        return Refused(rule);
    // Only the folders are held to it: a link at the file's own name is something
    // planted there, which the download replaces (the name, never what it leads to).
    if (!StaysInsideTree(m_root, {*safeFirst, *safeSecond}))
        return Refused(rule);
    PackageTarget target;
    target.kind = PackageTargetKind::Ready;
    target.rule = rule;
    target.folder = m_root + u'/' + *safeFirst + u'/' + *safeSecond;
    target.filePath = target.folder + u'/' + *safeFile;
    return target;
}

PackageTarget PackageTree::Target(const PackageRecord& record) const
{
    const PackageRow& row = record.row;
    if (record.source == PackageSource::ThirdParty)
        return Place(1, row.osVersion, row.kbArticle, row.url);
    if (record.source == PackageSource::OsVersions)
        return Place(8, row.kbArticle, row.osVersion, row.url);

    const bool x64 = row.osBit.compare(u"x64"_s, Qt::CaseInsensitive) == 0;
    for (const FamilyRule& family : kFamilyRules) {
        if (!row.osVersion.contains(family.marker, Qt::CaseInsensitive))
            continue;
        const int rule = x64 ? family.x64Rule : family.x64Rule + 1;
        const qsizetype underscore = row.osVersion.lastIndexOf(u'_');
        // Once a marker matches, the family is settled: a version without "_" ends here instead of
        // trying the next family or rules 9 and 10.
        if (underscore < 0) {
            PackageTarget target;
            target.kind = PackageTargetKind::MissingUnderscore;
            target.rule = rule;
            return target;
        }
        const QString release = row.osVersion.mid(underscore + 1);
        // With "Win10_22H2" and bit "x64" rule 2 gives "WIN10x6422H2"; with "x86" rule 3 gives
        // "WIN1022H2". The bit keeps the row's spelling, and a version ending in "_" has an empty
        // release, which leaves "WIN10x64".
        const QString variant = family.prefix.toString() + (x64 ? row.osBit : QString()) + release;
        return Place(rule, row.kbArticle, variant, row.url);
    }
    if (x64)
        return Place(9, row.kbArticle, row.osVersion + row.osBit, row.url);
    return Place(10, row.kbArticle, row.osVersion, row.url);
}

std::int64_t LeadingSize(const QString& text)
{
    std::int64_t value = 0;
    for (const QChar c : QStringView(text).trimmed()) {
        // Stops at the first character that is no ASCII digit: "1024 KB" gives 1024, "1,024" gives
        // 1 and "-5" gives 0.
        if (c < u'0' || c > u'9')
            break;
        const int digit = c.unicode() - u'0';
        // Asked before multiplying, since signed overflow is undefined. The largest value ends in
        // 7: at 922337203685477580 a digit 7 still fits exactly, while 8 lowers the bound to
        // 922337203685477579 and saturates.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::numeric_limits<std::int64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

Error PackageTree::UnreadableFolders() const
{
    const QString& tree = m_root;
    QString first;
    int count = 0;
    const auto unreadable = [&](const QString& folder, const QString& why) {
        if (count++ == 0)
            first = QDir::toNativeSeparators(folder) + u": "_s + why;
    };
    // The folders one level down, or nullopt (and noted) when this one cannot be read.
    const auto subfolders = [&](const QString& folder) -> std::optional<QStringList> {
        bool missing = false;
        auto folders = Subfolders(folder, &missing);
        if (folders)
            return std::move(*folders);
        // A tree that does not exist yet is no problem. A folder below it that is missing still
        // counts, as it was listed a moment ago.
        if (!missing || folder != tree)
            unreadable(folder, folders.Failure().Reason());
        return std::nullopt;
    };
    if (const auto sections = subfolders(tree)) {
        for (const QString& section : *sections) {
            // A section that cannot be listed was already noted and yields an empty list, so the
            // walk goes on to the next one.
            for (const QString& key : subfolders(section).value_or(QStringList())) {
                if (const Error why = FolderAccessProblem(key))
                    unreadable(key, why.Reason());
            }
        }
    }
    if (count == 0)
        return {};
    QString text = u"Cannot read the package folder "_s + first;
    if (count > 1)
        text += u" (and %1 more)"_s.arg(count - 1);
    return Error::Failed(text);
}

std::optional<QString> PackageFileName(const QString& url)
{
    QStringView address(url);
    // indexOf gives -1 when the mark is absent, and left(-1) returns the whole view, so an address
    // without "#" or "?" passes through uncut.
    address = address.left(address.indexOf(u'#'));
    address = address.left(address.indexOf(u'?'));
    // With a scheme the host comes first, and it names no file: "http://host" has no path.
    const qsizetype scheme = address.indexOf(u"://");
    if (scheme >= 0 && !address.left(scheme).contains(u'/') &&
        address.indexOf(u'/', scheme + 3) < 0)
        return std::nullopt;
    const qsizetype slash = address.lastIndexOf(u'/');
    if (slash < 0)
        return std::nullopt;
    return address.sliced(slash + 1).toString();
}

std::optional<QString> PackageTree::PathOf(const QString& url, const QString& sectionName,
                                           const QString& keyName, int order) const
{
    if (order != 0 && order != 1)
        return std::nullopt;
    const PackageTarget target =
        order == 0 ? Place(0, sectionName, keyName, url) : Place(0, keyName, sectionName, url);
    if (target.kind != PackageTargetKind::Ready)
        return std::nullopt;
    return target.filePath;
}

std::optional<QString> PackageTree::RelativePath(const QString& filePath) const
{
    return PathInTree(m_root, filePath);
}

const std::map<QString, ManifestEntry>& PackageTree::Records() const
{
    // Threads asking at once wait for one reading. When ReadManifestFiles gives nothing, the map
    // stays empty for the object's lifetime, and CheckFile then goes by size alone.
    std::call_once(m_recordsRead, [this] {
        if (std::optional<ManifestFiles> files = ReadManifestFiles(m_root))
            m_records = std::move(files->records);
    });
    return m_records;
}

const QSet<QString>& PackageTree::Sections() const
{
    std::call_once(m_sectionsRead, [this] {
        const QDir tree(m_root);
        for (const QString& name : tree.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            m_sections.insert(name.toCaseFolded());
    });
    return m_sections;
}

Wholeness PackageTree::Check(const PackageRecord& record) const
{
    QString filePath;
    return CheckAt(record, filePath);
}

std::optional<QString> PackageTree::WholeFile(const PackageRecord& record) const
{
    QString filePath;
    if (CheckAt(record, filePath) != Wholeness::Whole)
        return std::nullopt;
    return RelativePath(filePath);
}

Wholeness PackageTree::CheckAt(const PackageRecord& record, QString& filePath) const
{
    // A listing asks for every row: a package whose first folder the tree lacks is not
    // there, without a look at the disk. Every rule but the third party's puts the KB
    // article first.
    const QString& first =
        record.source == PackageSource::ThirdParty ? record.row.osVersion : record.row.kbArticle;
    const QSet<QString>& sections = Sections();
    // Folding the case can let through a name that differs from the folder on disk; that costs
    // only a look, as CheckFile then asks for the exact path.
    if (sections.isEmpty() || !sections.contains(first.toCaseFolded()))
        return Wholeness::Absent;
    const PackageTarget target = Target(record);
    if (target.kind != PackageTargetKind::Ready)
        return Wholeness::Absent;
    filePath = target.filePath;
    return CheckFile(filePath, record.size);
}

Wholeness PackageTree::CheckFile(const QString& filePath, std::int64_t expectedSize) const
{
    // Looked at, never followed: a FIFO or a link planted there is no package.
    const std::optional<FileStamp> stamp = StampOfPath(filePath);
    if (!stamp || !stamp->regular)
        return Wholeness::Absent;
    if (!stamp->mine)
        return Wholeness::Foreign;
    // Comes before the manifest is asked, so a file without an expected size is SizeUnknown even
    // when it has a record.
    if (expectedSize == 0)
        return Wholeness::SizeUnknown;
    if (stamp->size != expectedSize)
        return Wholeness::WrongSize;
    const auto relative = RelativePath(filePath);
    const auto& records = Records();
    // A path outside the tree is treated like one without a record. With no checksum to compare,
    // the size matched above is all the proof there is.
    const auto found = relative ? records.find(*relative) : records.end();
    if (found == records.end() || found->second.sha256.isEmpty())
        return Wholeness::Whole;
    const ManifestEntry& recorded = found->second;
    // A negative recorded size skips this test. Otherwise the file must match both the expected
    // size and the manifest's.
    if (recorded.size >= 0 && recorded.size != stamp->size)
        return Wholeness::WrongSize;
    // Inode 0 means there is no stat record to compare. A file of the right size with the recorded
    // inode and modification time passes without being read, which spares hashing large packages
    // during a listing.
    if (recorded.inode != 0 && recorded.inode == stamp->inode && recorded.mtimeUs == stamp->mtimeUs)
        return Wholeness::Whole;
    // Touched since it was recorded (or recorded without a stat record): its bytes say.
    const QFileInfo info(filePath);
    const auto folder = SafeFolder::Open(info.path());
    const auto file =
        folder ? folder->OpenForReading(info.fileName()) : Result<FileDescriptor>(folder.Failure());
    if (!file)
        return Wholeness::Absent;
    // The recorded checksum is not empty here, so an empty digest, which RecordFound takes for a
    // failed read, comes out as Damaged.
    return Sha256::HexOfFile(file->Get()) == recorded.sha256 ? Wholeness::Whole
                                                             : Wholeness::Damaged;
}

bool PackageTree::IsRecorded(const QString& filePath) const
{
    const auto relative = RelativePath(filePath);
    return relative && Records().count(*relative) > 0;
}

Error PackageTree::RecordFound(const QString& filePath, const QString& url) const
{
    const auto relative = RelativePath(filePath);
    if (!relative)
        return Error::Failed(filePath + u": not in the package tree"_s);
    const QFileInfo info(filePath);
    const auto folder = SafeFolder::Open(info.path());
    const auto file = folder ? folder->OpenOwnFile(info.fileName(), OpenMode::kReadOnly)
                             : Result<FileDescriptor>(folder.Failure());
    if (!file)
        return file.Failure();
    // Stamp and checksum come from the same open descriptor, so both describe one file even if the
    // name is replaced meanwhile. The stamp is taken first: a write during the hashing leaves a
    // newer modification time than the recorded one, and CheckFile hashes again.
    const std::optional<FileStamp> stamp = StampOfDescriptor(file->Get());
    if (!stamp)
        return Error::Failed(filePath + u": cannot be read"_s);
    ManifestEntry entry;
    entry.path = *relative;
    entry.size = stamp->size;
    entry.sha256 = Sha256::HexOfFile(file->Get());
    entry.url = url;
    entry.completed = QDateTime::currentDateTimeUtc();
    entry.inode = stamp->inode;
    entry.mtimeUs = stamp->mtimeUs;
    // An entry without a checksum must not be written: CheckFile would take a file of the expected
    // size as whole.
    if (entry.sha256.isEmpty())
        return Error::Failed(filePath + u": cannot be read"_s);
    return RecordInManifest(m_root, entry)
        .Prefixed(u"in place, but the manifest could not be updated"_s);
}

void PackageTree::RemoveEmptyFolders(const PackageTarget& target) const
{
    if (target.kind != PackageTargetKind::Ready)
        return;
    QDir dir;
    // From root/KB1/WIN10 this tries WIN10, then KB1, and ends when the path is the root itself,
    // which lacks the "/" that startsWith asks for. The first folder that will not go ends it too,
    // since its parents hold at least that folder.
    for (QString folder = QDir::cleanPath(target.folder);
         folder.startsWith(m_root + u'/') && folder.size() > m_root.size() + 1;
         folder = QFileInfo(folder).path()) {
        // rmdir takes empty folders only, and never follows a link.
        if (!dir.rmdir(folder))
            return;
    }
}

std::vector<TreeFile> PackageTree::PackageFiles() const
{
    std::vector<TreeFile> files;
    const auto tree = SafeFolder::Open(m_root);
    if (!tree)
        return files;
    const auto visible = [](const QString& name) { return !name.startsWith(u'.'); };
    for (const QString& first : tree->Entries()) {
        const auto section = visible(first) ? tree->OpenBelow(first) : Error::Failed({});
        // Hidden names and folders that cannot be opened are skipped in silence; UnreadableFolders
        // is the method that reports unreadable ones.
        if (!section)
            continue;
        for (const QString& second : section->Entries()) {
            const auto folder = visible(second) ? section->OpenBelow(second) : Error::Failed({});
            if (!folder)
                continue;
            for (const QString& name : folder->Entries()) {
                if (!visible(name))
                    continue;
                const QString relative = first + u'/' + second + u'/' + name;
                const auto stamp = StampOfPath(m_root + u'/' + relative);
                if (stamp && stamp->regular && stamp->mine)
                    files.push_back({relative, stamp->size});
            }
        }
    }
    std::sort(files.begin(), files.end(),
              [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
    return files;
}

PrunePlan PackageTree::PlanPrune(const std::vector<PackageRecord>& listed) const
{
    // Holds where the records belong, whether or not a file is there or whole, so a damaged file
    // of a listed package stays. An empty list keeps nothing and plans all the package files for
    // removal.
    QSet<QString> kept;
    for (const PackageRecord& record : listed) {
        const PackageTarget target = Target(record);
        if (target.kind != PackageTargetKind::Ready)
            continue;
        if (const auto relative = RelativePath(target.filePath))
            kept.insert(relative->toCaseFolded());
    }
    PrunePlan plan;
    for (TreeFile& file : PackageFiles()) {
        // Counts kept files too, as the base of PrunePlan::Share: 10 files with 8 kept give 2 to
        // remove and a share of 0.2.
        ++plan.treeFiles;
        if (kept.contains(file.path.toCaseFolded()))
            continue;
        plan.bytes += file.size;
        plan.remove.push_back(std::move(file));
    }
    return plan;
}

PrunePlan PackageTree::PlanRemoval(const std::vector<PackageRecord>& chosen) const
{
    PrunePlan plan;
    QSet<QString> taken;
    for (const PackageRecord& record : chosen) {
        const PackageTarget target = Target(record);
        if (target.kind != PackageTargetKind::Ready)
            continue;
        const auto relative = RelativePath(target.filePath);
        const auto stamp = StampOfPath(target.filePath);
        if (!relative || !stamp || !stamp->regular || !stamp->mine)
            continue;
        // Two records can share one place. A second entry would count the bytes twice and make
        // Remove fail on a file already gone.
        if (taken.contains(relative->toCaseFolded()))
            continue;
        taken.insert(relative->toCaseFolded());
        plan.bytes += stamp->size;
        plan.remove.push_back({*relative, stamp->size});
    }
    return plan;
}

QString PackageTree::NewTrashFolder(const QDateTime& when) const
{
    const QString base =
        m_programFolder + u"/trash/"_s + when.toUTC().toString(u"yyyy-MM-dd'T'HHmm"_s);
    QString folder = base;
    // The name has minutes only, so a second prune in the same minute gets "-2", a third "-3". The
    // folder is not created here; Remove opens it.
    for (int next = 2; StampOfPath(folder); ++next)
        folder = base + u'-' + QString::number(next);
    return folder;
}

Error PackageTree::Remove(const std::vector<TreeFile>& files, const QString& trashFolder) const
{
    if (files.empty())
        return {};
    std::vector<QString> paths;
    for (const TreeFile& file : files)
        paths.push_back(file.path);
    if (const Error removed = RemoveFromManifest(m_root, paths))
        return removed;
    const auto tree = SafeFolder::Open(m_root);
    if (!tree)
        return tree.Failure();
    SafeFolder trash;
    if (!trashFolder.isEmpty()) {
        // Through the program folder, as the tree is: no link in it is followed.
        const auto inProgramFolder = PathInTree(m_programFolder, trashFolder);
        // A trash folder outside the program folder gives no relative path. The empty SafeFolder
        // then only carries a success past the next check, and the trash is opened by its own path
        // instead.
        const auto programFolder =
            inProgramFolder ? SafeFolder::Open(m_programFolder) : Result<SafeFolder>(SafeFolder());
        if (!programFolder)
            return programFolder.Failure();
        auto opened = inProgramFolder ? programFolder->OpenBelow(*inProgramFolder, true, 0700)
                                      : SafeFolder::Open(trashFolder, true, 0700);
        if (!opened)
            return opened.Failure();
        trash = std::move(*opened);
    }
    for (const QString& path : paths) {
        // For "KB1/WIN10x64/a.msu" the folder is "KB1/WIN10x64" and the name "a.msu". The trash
        // repeats that folder path, so equal names from different folders do not collide.
        const QString folderPath = path.section(u'/', 0, -2);
        const QString name = path.section(u'/', -1);
        {
            // Closed before its folder goes: Windows removes no folder that is held open.
            const auto folder = tree->OpenBelow(folderPath);
            if (!folder)
                return folder.Failure();
            if (trash.Valid()) {
                const auto into = trash.OpenBelow(folderPath, true, 0700);
                if (!into)
                    return into.Failure();
                if (const Error moved = folder->Rename(name, *into, name))
                    return moved;
            } else if (!folder->Remove(name)) {
                return Error::Failed(FileErrorText(m_root + u'/' + path, errno));
            }
        }
        // RemoveEmptyFolders reads only kind and folder, so the rest keeps its defaults. While the
        // folder still holds other files the call changes nothing.
        PackageTarget target;
        target.kind = PackageTargetKind::Ready;
        target.folder = m_root + u'/' + folderPath;
        RemoveEmptyFolders(target);
    }
    tree->Sync();
    return {};
}

PackageTree::Removal PackageTree::RemoveAndSign(const std::vector<TreeFile>& files,
                                                const QString& trashFolder,
                                                const QString& signingKey) const
{
    Removal removal{Remove(files, trashFolder), {}};
    if (!signingKey.isEmpty())
        removal.signing =
            SignManifest(m_root, signingKey).Prefixed(u"SHA256SUMS could not be signed"_s);
    return removal;
}

} // namespace patchwell
