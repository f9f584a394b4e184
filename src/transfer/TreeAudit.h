#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

namespace patchwell {

struct Settings;

enum class FindingKind {
    Good,             // present, with the manifest's size and checksum
    Missing,          // in the manifest, not in the tree
    WrongSize,        // not the size the manifest (or, without an entry, the size list) gives
    ChecksumMismatch, // the manifest's size, another SHA-256
    NotInManifest,    // a file the manifest does not name
    Temporary,        // a partial or temporary file left behind
};
inline constexpr int kFindingKinds = 6;

// "good", "missing", "wrong-size", "checksum-mismatch", "not-in-manifest", "temporary".
QString FindingWord(FindingKind kind);

struct Finding
{
    FindingKind kind = FindingKind::Good;
    QString path;   // relative to the package tree
    QString detail; // what was found against what was expected; may be empty
};

struct TreeAuditReport
{
    QString treeRoot;
    bool treeFound = false;
    bool manifestFound = false;
    std::vector<Finding> findings; // sorted by path
    std::array<int, kFindingKinds> counts{};

    // Every file is in the manifest and good, every manifest entry is present, and no
    // temporary file is left.
    bool Whole() const;
};

// Audits the package tree of the program folder against its manifest and the catalogue
// databases there (the URL databases' local copies and the size list): which files are
// good, missing, of the wrong size, damaged, unknown to the manifest (and whether the
// catalogue names them), or temporary leftovers. Reads every file once; changes nothing.
TreeAuditReport AuditPackageTree(const Settings& settings);

} // namespace patchwell
