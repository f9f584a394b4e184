#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace patchwell {

// The two manifest files at the top of the package tree:
// - SHA256SUMS: "HEX  PATH" lines as `sha256sum -c` reads them, paths relative to the
//   tree, so that the offline side can check the tree with standard tools alone;
// - MANIFEST.jsonl: one JSON object a line with what is known of each package
//   (path, size, sha256, url, etag, lastModified, completed).
// Both are sorted by path and hold one line a package.
inline constexpr auto kChecksumFileName = "SHA256SUMS";
inline constexpr auto kManifestRecordName = "MANIFEST.jsonl";

struct ManifestEntry
{
    QString path; // relative to the tree, "/" separated
    std::int64_t size = -1;
    QByteArray sha256; // lower-case hex
    QString url;
    QByteArray etag;
    QByteArray lastModified;
    QDateTime completed; // UTC
};

// Adds the entry, or replaces the one with its path, in both files. Each file is
// replaced in one step (a new copy renamed over it) under a lock that every process
// working on the tree takes, so two processes never lose each other's lines. False
// when the lock or a file cannot be had.
bool RecordInManifest(const QString& treeRoot, const ManifestEntry& entry);

// The entries of the tree: those of MANIFEST.jsonl, plus the paths that only SHA256SUMS
// names (size -1). nullopt when neither file exists.
std::optional<std::vector<ManifestEntry>> ReadManifest(const QString& treeRoot);

// The file's path relative to the tree root when it lies inside it; nullopt otherwise.
std::optional<QString> PathInTree(const QString& treeRoot, const QString& filePath);

} // namespace patchwell
