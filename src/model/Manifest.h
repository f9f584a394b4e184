#pragma once

#include "platform/Error.h"
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <vector>

namespace patchwell {

// The two manifest files at the top of the package tree:
// - SHA256SUMS: "HEX  PATH" lines as `sha256sum -c` reads them, paths relative to the
//   tree, so that the offline side can check the tree with standard tools alone;
// - MANIFEST.jsonl: one JSON object a line with what is known of each package
//   (path, size, sha256, url, etag, lastModified, completed, the stat record inode and
//   mtimeUs, and when the publisher
//   check ran: signature, signer, signerIssuer, signingTime).
// Both are sorted by path and hold one line a package.
//
// A completed package is first appended to a journal beside them (MANIFEST.journal,
// MANIFEST.jsonl's lines in the order they came, a later line for a path winning), so
// that recording costs the same in a tree of any size; compaction folds the journal
// into the two files. Between download runs there is no journal.
inline constexpr auto kChecksumFileName = "SHA256SUMS";
inline constexpr auto kManifestRecordName = "MANIFEST.jsonl";
inline constexpr auto kManifestJournalName = "MANIFEST.journal";
// The Ed25519 signature over SHA256SUMS' bytes, raw, as `openssl pkeyutl -rawin` checks it.
inline constexpr auto kChecksumSignatureName = "SHA256SUMS.sig";

// How long a writer waits for another process to let go of the manifest.
inline constexpr std::chrono::seconds kManifestLockWait{30};

struct ManifestEntry
{
    QString path; // relative to the tree, "/" separated
    std::int64_t size = -1;
    QByteArray sha256; // lower-case hex
    QString url;
    QByteArray etag;
    QByteArray lastModified;
    QDateTime completed; // UTC
    // The file's stat record when it was recorded (0: not taken, as in records of
    // earlier versions): a file that still shows it is the recorded one, unread.
    std::uint64_t inode = 0;
    std::int64_t mtimeUs = 0;
    // The publisher check when the package was put in place: empty when it did not run
    // (and in records of earlier versions), else "signed" or "unsigned-format", with the
    // signer's subject and issuer and the signing time as the signature gives them.
    QString signature;
    QString signer;
    QString signerIssuer;
    QString signingTime;
};

// SHA256SUMS and MANIFEST.jsonl read apart, each with the journal folded in, so that
// what one says and the other does not can be told.
struct ManifestFiles
{
    std::map<QString, QByteArray> checksums;  // SHA256SUMS: path -> lower-case hex
    std::map<QString, ManifestEntry> records; // MANIFEST.jsonl
};

// Appends the entry to the journal with one write, flushed to the disk, under the lock
// that every process working on the tree takes. The lock is waited for at most
// kManifestLockWait, and not at all once stop is requested. It fails when the lock or
// the journal cannot be had or written: only this user's regular files are written,
// never anything a link leads to.
Error RecordInManifest(const QString& treeRoot, const ManifestEntry& entry,
                       std::stop_token stop = {});
// The same for several entries at once: one append and one flush for all of them.
Error RecordInManifest(const QString& treeRoot, const std::vector<ManifestEntry>& entries,
                       std::stop_token stop = {});

// Folds the journal into SHA256SUMS and MANIFEST.jsonl (each written anew, flushed and
// renamed over the old one) and removes it, at once done when there is no journal.
// A download run calls it when it ends.
Error CompactManifest(const QString& treeRoot, std::stop_token stop = {});

// Takes the records of these paths out of SHA256SUMS and MANIFEST.jsonl (the journal
// folded in first), both written anew, flushed and renamed over the old ones, under the
// lock. Done when there is nothing to take out or no manifest.
Error RemoveFromManifest(const QString& treeRoot, const std::vector<QString>& paths,
                         std::stop_token stop = {});

// Signs SHA256SUMS as it stands with the Ed25519 private key in privateKeyFile into
// SHA256SUMS.sig (written anew, flushed and renamed over the old one), under the lock,
// the journal folded in first so that the signed file is the whole record. Nothing is
// written when the signature there is already this one (Ed25519 signs alike each time).
// Done when there is no SHA256SUMS.
Error SignManifest(const QString& treeRoot, const QString& privateKeyFile);

// SHA256SUMS' bytes and its signature, as they stand; a failure when either is missing
// or cannot be read as this user's regular file.
struct SignedChecksums
{
    QByteArray checksums;
    QByteArray signature;
};
Result<SignedChecksums> ReadSignedChecksums(const QString& treeRoot);

// The entries of the tree: those of MANIFEST.jsonl, plus the paths that only SHA256SUMS
// names (size -1), the journal's winning over both. The journal is compacted first when
// the lock is free, and merged in memory otherwise. nullopt when there is no manifest.
std::optional<std::vector<ManifestEntry>> ReadManifest(const QString& treeRoot);

// The two files as ReadManifest finds them, read apart.
std::optional<ManifestFiles> ReadManifestFiles(const QString& treeRoot);

// The entries ReadManifest gives for the two files, sorted by path.
std::vector<ManifestEntry> MergedEntries(ManifestFiles files);

// The file's path relative to the tree root when it lies inside it; nullopt otherwise.
std::optional<QString> PathInTree(const QString& treeRoot, const QString& filePath);

} // namespace patchwell
