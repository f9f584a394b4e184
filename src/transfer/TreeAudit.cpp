/*
 * Walks a package tree once and sorts what it finds into kinds, by comparing each object with the
 * manifest and, for files the manifest does not name, with the URL databases. The state of a run
 * lives in one Audit object: the manifest entries and the catalogue must be filled in before the
 * walk starts, the walk strikes off the entries it meets, and what is left afterwards is reported
 * as missing. Findings are collected in the order they turn up, then sorted by path and counted at
 * the end. Publisher checks run along with the walk but are kept in a list of their own.
 */
#include "transfer/TreeAudit.h"

#include "model/Manifest.h"
#include "model/PackageTree.h"
#include "platform/PrivateProfile.h"
#include "platform/SafeFolder.h"
#include "platform/Settings.h"
#include "platform/Sha256.h"
#include "transfer/DatabaseFetch.h"
#include "transfer/PartFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

struct CatalogueEntry
{
    // Quoted in the detail of a finding, so that a person can see where an unlisted file comes
    // from.
    QString url;
    std::int64_t size = 0; // 0: not in the size list
};

// The package paths the URL databases name: [section] key=URL, placed as the walk
// places them (the third-party database key first).
std::map<QString, CatalogueEntry> CataloguePackages(const Settings& settings,
                                                    const QString& treeRoot,
                                                    std::vector<RefusedDatabase>& refused)
{
    // A database and the order number that PathOf gets along with its URLs; the number is not the
    // position in the array below.
    struct Source
    {
        DatabaseFile file;
        int order;
    };
    // The array's sequence matters: when two databases name the same path, the one read first
    // keeps it.
    const Source sources[] = {{DatabaseFile::Win10Urls, 0},
                              {DatabaseFile::ThirdPartyUrls, 1},
                              {DatabaseFile::OsVersionUrls, 0}};
    // Opened once: each look-up of its own would open the file again.
    const auto loaded = PrivateProfile::Load(SizeCachePath(settings), FileTrust::OwnFile);
    // A refused size list does not end the work. It is recorded, which alone makes Whole() false,
    // and the packages are then entered with size 0, which turns the size comparison off for them.
    if (!loaded)
        refused.push_back({SizeCachePath(settings), loaded.Failure().Reason()});
    const auto sizeList = loaded.ValueOr(nullptr);
    const PackageTree tree(settings.programFolder);
    std::map<QString, CatalogueEntry> packages;
    for (const Source& source : sources) {
        // The result has two layers: a failure is reported as a refused database, while a success
        // that holds no bytes object is passed over below without a report.
        auto read = ReadOwnFileAt(LocalCopyPath(settings, source.file));
        if (!read) {
            // Without it the audit cannot tell what the catalogue names: never silently.
            refused.push_back({LocalCopyPath(settings, source.file), read.Failure().Reason()});
            continue;
        }
        if (!*read)
            continue;
        QByteArray bytes = std::move(**read);
        // The local copy is XORed with an eight-byte key that repeats, so byte 11 uses key[3].
        // This has to come before the split, since line breaks can be recognised only in the
        // decoded bytes. The cast to an unsigned byte keeps values above 127 from being
        // sign-extended.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^
                                         settings.key[static_cast<std::size_t>(i % 8)]);
        QString section;
        for (const QByteArray& rawLine : bytes.split('\n')) {
            const QString line = QString::fromUtf8(rawLine).trimmed();
            if (line.startsWith(u'[') && line.endsWith(u']')) {
                section = line.mid(1, line.size() - 2);
                continue;
            }
            // The first equals sign divides the line, so "k=u?x=1" gives the key "k" and the URL
            // "u?x=1". A position of 0 (no key) or -1 (no sign) is skipped, as are lines before
            // the first section.
            const qsizetype equals = line.indexOf(u'=');
            if (section.isEmpty() || equals <= 0 || line.startsWith(u';'))
                continue;
            const QString key = line.left(equals).trimmed();
            const QString url = line.mid(equals + 1).trimmed();
            const auto path = tree.PathOf(url, section, key, source.order);
            const auto relative = path ? PathInTree(treeRoot, *path) : std::nullopt;
            // Dropped if PathOf gives no path, if the path has no place under the tree root, or if
            // an earlier line has already claimed it.
            if (!relative || packages.count(*relative))
                continue;
            CatalogueEntry entry;
            entry.url = url;
            entry.size =
                sizeList ? LeadingSize(sizeList->Value(section, key).value_or(QString())) : 0;
            packages[*relative] = entry;
        }
    }
    return packages;
}

// The package tree is three levels deep; a tree planted far deeper is not searched, so
// that the walk holds a bounded number of folders open.
constexpr int kDeepestFolder = 32;

// What an object that is neither a folder nor a regular file is, for people.
QString WhatItIs(const SafeFolder& folder, const QString& name, const FileStamp& stamp)
{
    // Links are tested first, and the target is quoted as text for the reader; an empty target
    // leaves just the plain words.
    if (stamp.link) {
        const QString target = folder.LinkTarget(name);
        return target.isEmpty() ? u"symbolic link"_s : u"symbolic link to "_s + target;
    }
    switch (stamp.special) {
    case SpecialFile::Fifo:
        return u"FIFO"_s;
    case SpecialFile::Socket:
        return u"socket"_s;
    case SpecialFile::CharacterDevice:
        return u"character device"_s;
    case SpecialFile::BlockDevice:
        return u"block device"_s;
    case SpecialFile::None:
        break;
    }
    return u"not a regular file"_s;
}

// What one run knows and has found so far, handed by reference through the whole recursion.
struct Audit
{
    std::map<QString, ManifestEntry> expected; // left: not found in the tree
    std::map<QString, CatalogueEntry> catalogue;
    std::vector<Finding> findings;
    // Null when publishers are not to be checked. Borrowed: the policy must outlive the walk.
    const PublisherPolicy* publishers = nullptr;
    // Kept apart from the findings, so a failed publisher check does not change Whole().
    std::vector<SignatureFinding> signatures;
};

// Records a verdict for the file even when it cannot be opened: that counts as Failed, so an
// unreadable package cannot drop out of PublishersPass().
void CheckSignature(Audit& audit, const SafeFolder& folder, const QString& name,
                    const QString& path)
{
    if (!audit.publishers)
        return;
    const auto file = folder.OpenForReading(name);
    SignatureFinding found{path, {}};
    if (!file) {
        found.check.verdict = PublisherCheck::Verdict::Failed;
        found.check.reason = u"signature: cannot be read: "_s + file.Failure().Reason();
    } else {
        found.check = CheckPublisher(*audit.publishers, file->Get(), name);
    }
    audit.signatures.push_back(std::move(found));
}

void Add(Audit& audit, FindingKind kind, const QString& path, const QString& detail)
{
    audit.findings.push_back(Finding{kind, path, detail});
}

// Expects a regular file of this user, as AuditFolder has made sure, and adds exactly one finding
// for it. The cheap tests come first; the content is hashed only if name, manifest entry and size
// give no verdict.
void AuditFile(Audit& audit, const SafeFolder& folder, const QString& name, const QString& path,
               std::int64_t size)
{
    if (IsTemporaryName(name)) {
        Add(audit, FindingKind::Temporary, path, u"%1 bytes"_s.arg(size));
        return;
    }
    // Done before the manifest is consulted, so files that are unlisted or of the wrong size get a
    // publisher verdict too.
    CheckSignature(audit, folder, name, path);
    const auto entry = audit.expected.find(path);
    if (entry == audit.expected.end()) {
        const auto known = audit.catalogue.find(path);
        // An unlisted file gets one finding, and a contradicted size outweighs the missing entry:
        // 480 bytes against 500 in the size list is WrongSize, while a listed size of 0 or an
        // equal one is NotInManifest with the URL.
        if (known == audit.catalogue.end()) {
            Add(audit, FindingKind::NotInManifest, path, u"not in the catalogue either"_s);
        } else if (known->second.size > 0 && known->second.size != size) {
            Add(audit, FindingKind::WrongSize, path,
                u"%1 bytes, the size list says %2 (not in the manifest)"_s.arg(size).arg(
                    known->second.size));
        } else {
            Add(audit, FindingKind::NotInManifest, path,
                u"in the catalogue: "_s + known->second.url);
        }
        return;
    }
    // Copied, because the erase below destroys the entry. The erase comes before the checks so
    // that a damaged file is not reported as missing as well.
    const ManifestEntry want = entry->second;
    audit.expected.erase(entry);
    // A negative size means the manifest gives none; the checksum then decides alone.
    if (want.size >= 0 && want.size != size) {
        Add(audit, FindingKind::WrongSize, path,
            u"%1 bytes, the manifest says %2"_s.arg(size).arg(want.size));
        return;
    }
    const auto file = folder.OpenForReading(name);
    if (!file) {
        // Swapped for something else since it was looked at.
        const auto stamp = folder.StampOf(name);
        if (stamp && !stamp->regular)
            Add(audit, FindingKind::NotRegular, path, WhatItIs(folder, name, *stamp));
        else
            Add(audit, FindingKind::ChecksumMismatch, path, file.Failure().Reason());
        return;
    }
    const QByteArray sha = Sha256::HexOfFile(file->Get());
    // An empty hash stands for a failed read and is worded as such.
    if (sha != want.sha256) {
        Add(audit, FindingKind::ChecksumMismatch, path,
            sha.isEmpty() ? path + u": cannot be read"_s
                          : u"SHA-256 %1, the manifest says %2: the next download or sync "
                            u"fetches it again"_s.arg(QString::fromLatin1(sha),
                                                      QString::fromLatin1(want.sha256)));
        return;
    }
    Add(audit, FindingKind::Good, path, {});
}

// True for the name of another account's staging folder (".pwstaging-" and an account
// other than this one).
bool IsOthersStagingName(const QString& name)
{
    // The common prefix is this user's own staging name without the tag at its end:
    // ".pwstaging-ab" with the tag "ab" leaves ".pwstaging-".
    const QString ours = PartFile::StagingFolderName();
    const QString prefix = ours.left(ours.size() - UserTag().size());
    if (!name.startsWith(prefix) || name == ours || name.size() == prefix.size())
        return false;
    // The tag must be ASCII letters and digits throughout. ".pwstaging-a.b" fails, so such a
    // folder is audited like any other.
    for (const QChar c : QStringView(name).sliced(prefix.size())) {
        if (c.unicode() > 127 || !c.isLetterOrNumber())
            return false;
    }
    return true;
}

// Visits one folder and calls itself for those below. The prefix is empty at the root and
// otherwise ends in a slash, so prefix plus name is the key used in the manifest and catalogue
// maps.
void AuditFolder(Audit& audit, const SafeFolder& folder, const QString& prefix, int depth)
{
    for (const QString& name : folder.Entries()) {
        const auto stamp = folder.StampOf(name);
        if (!stamp)
            continue; // gone meanwhile
        const QString path = prefix + name;
        const bool regular = stamp->regular;
        if (prefix.isEmpty() && stamp->folder) {
            // Another account's partial files, in its own folder: not part of this
            // user's tree, and none of them ever goes into place here.
            if (!stamp->mine && IsOthersStagingName(name))
                continue;
            // Comes after the test for other accounts' names, which excludes this name. A staging
            // folder that is this user's own passes both tests and is walked like any other
            // folder.
            if (!stamp->mine && name == PartFile::StagingFolderName()) {
                Add(audit, FindingKind::Foreign, path,
                    u"another account's folder under this user's staging name: downloads "
                    u"refuse to stage in it until it is removed"_s);
                continue;
            }
        }
        // The manifest's own files are passed over at the root only, and only as regular files: a
        // link under one of these names is still reported, and so is a file of that name further
        // down.
        if (prefix.isEmpty() && regular &&
            (name == QLatin1StringView(kChecksumFileName) ||
             name == QLatin1StringView(kManifestRecordName) ||
             name == QLatin1StringView(kManifestJournalName) ||
             name == QLatin1StringView(kChecksumSignatureName)))
            continue;
        if (stamp->folder) {
            // The root has depth 0, so entries at depth 32 are still examined but folders among
            // them are not opened. Manifest entries below an unopened folder stay in expected and
            // are reported as missing too.
            if (depth >= kDeepestFolder) {
                Add(audit, FindingKind::NotRegular, path,
                    u"folder more than %1 levels down, not searched"_s.arg(kDeepestFolder));
                continue;
            }
            const auto below = folder.OpenBelow(name);
            if (below)
                AuditFolder(audit, *below, path + u'/', depth + 1);
            else
                Add(audit, FindingKind::NotRegular, path,
                    u"folder that cannot be searched: "_s + below.Failure().Reason());
            continue;
        }
        if (!regular) {
            // Struck off so that the path is reported for what stands there and not as missing
            // besides; the same holds for another user's file below, which is neither opened nor
            // hashed.
            audit.expected.erase(path);
            Add(audit, FindingKind::NotRegular, path, WhatItIs(folder, name, *stamp));
            continue;
        }
        if (!stamp->mine) {
            audit.expected.erase(path);
            Add(audit, FindingKind::Foreign, path,
                u"belongs to another user: the next download or sync replaces it"_s);
            continue;
        }
        AuditFile(audit, folder, name, path, stamp->size);
    }
}

// What one of SHA256SUMS and MANIFEST.jsonl says that the other does not; "sha256sum
// -c" silently passes over a package that SHA256SUMS lost.
void CompareManifestFiles(Audit& audit, const ManifestFiles& files)
{
    for (const auto& [path, entry] : files.records) {
        const auto sum = files.checksums.find(path);
        if (sum == files.checksums.end())
            Add(audit, FindingKind::SumsMismatch, path, u"in MANIFEST.jsonl, not in SHA256SUMS"_s);
        else if (sum->second != entry.sha256)
            Add(audit, FindingKind::SumsMismatch, path,
                u"SHA256SUMS says %1, MANIFEST.jsonl says %2"_s.arg(
                    QString::fromLatin1(sum->second), QString::fromLatin1(entry.sha256)));
    }
    // The second pass looks only for absent records, since differing checksums were reported in
    // the first; a path thus gets at most one finding here.
    for (const auto& [path, sha256] : files.checksums) {
        if (!files.records.count(path))
            Add(audit, FindingKind::SumsMismatch, path, u"in SHA256SUMS, not in MANIFEST.jsonl"_s);
    }
}

} // namespace

QString FindingWord(FindingKind kind)
{
    // Without a default branch, compilers that check enum switches can warn when a new kind lacks
    // a word.
    switch (kind) {
    case FindingKind::Good:
        return u"good"_s;
    case FindingKind::Missing:
        return u"missing"_s;
    case FindingKind::WrongSize:
        return u"wrong-size"_s;
    case FindingKind::ChecksumMismatch:
        return u"checksum-mismatch"_s;
    case FindingKind::NotInManifest:
        return u"not-in-manifest"_s;
    case FindingKind::Temporary:
        return u"temporary"_s;
    case FindingKind::NotRegular:
        return u"not-regular"_s;
    case FindingKind::SumsMismatch:
        return u"sums-mismatch"_s;
    case FindingKind::Foreign:
        return u"foreign"_s;
    }
    return {};
}

bool TreeAuditReport::Whole() const
{
    // Tested first because a tree that was not found has all counts at zero and would otherwise
    // look whole.
    if (!treeFound || !refusedDatabases.empty())
        return false;
    for (int kind = 0; kind < kFindingKinds; ++kind) {
        if (kind != static_cast<int>(FindingKind::Good) && counts[static_cast<std::size_t>(kind)])
            return false;
    }
    return true;
}

// Also true for an empty list, as when no check was asked for; publishersChecked tells these cases
// apart.
bool TreeAuditReport::PublishersPass() const
{
    return std::all_of(signatures.begin(), signatures.end(),
                       [](const SignatureFinding& found) { return found.check.Passed(); });
}

TreeAuditReport AuditPackageTree(const Settings& settings, bool checkPublishers)
{
    TreeAuditReport report;
    report.treeRoot = PackageTree::RootOf(settings.programFolder);
    const auto opened = SafeFolder::Open(report.treeRoot);
    report.treeFound = bool(opened);
    // The report then holds little more than the root path, with all counts at zero.
    if (!report.treeFound)
        return report;
    const SafeFolder& tree = *opened;

    Audit audit;
    // Lives in this function because the audit keeps a pointer to it during the walk.
    const PublisherPolicy publishers = PublisherPolicy::FromSettings(settings);
    report.publishersChecked = checkPublishers;
    if (checkPublishers)
        audit.publishers = &publishers;
    const std::optional<ManifestFiles> manifest = ReadManifestFiles(report.treeRoot);
    report.manifestFound = manifest.has_value();
    if (manifest) {
        for (ManifestEntry& entry : MergedEntries(*manifest)) {
            // The path is copied out first, since the entry it belongs to is moved into the map.
            const QString path = entry.path;
            audit.expected.emplace(path, std::move(entry));
        }
    }
    audit.catalogue = CataloguePackages(settings, report.treeRoot, report.refusedDatabases);
    AuditFolder(audit, tree, {}, 0);
    // Must follow the walk, which has removed the entries it came across.
    for (const auto& [path, entry] : audit.expected)
        Add(audit, FindingKind::Missing, path,
            entry.size >= 0 ? u"%1 bytes"_s.arg(entry.size) : QString());
    // Works on the two files as read, not on the merged entries, in which a disagreement between
    // them could no longer be seen.
    if (manifest)
        CompareManifestFiles(audit, *manifest);

    // Stable, so several findings for one path keep the order in which they were added: the walk's
    // verdict or Missing first, then a SumsMismatch.
    std::stable_sort(audit.findings.begin(), audit.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.path < b.path; });
    for (Finding& finding : audit.findings) {
        // The enum value is the index, so kFindingKinds must stay one above the last kind: Foreign
        // is 8, the array has 9 places.
        ++report.counts[static_cast<std::size_t>(finding.kind)];
        report.findings.push_back(std::move(finding));
    }
    std::stable_sort(
        audit.signatures.begin(), audit.signatures.end(),
        [](const SignatureFinding& a, const SignatureFinding& b) { return a.path < b.path; });
    report.signatures = std::move(audit.signatures);
    return report;
}

} // namespace patchwell
