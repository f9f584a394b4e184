#pragma once

#include "transfer/PublisherCheck.h"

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
    NotRegular,       // a link, FIFO, socket or device (never followed, opened or read)
    SumsMismatch,     // SHA256SUMS and MANIFEST.jsonl disagree on a path
    Foreign,          // another account's file: never a package in place
};
inline constexpr int kFindingKinds = 9;

// "good", "missing", "wrong-size", "checksum-mismatch", "not-in-manifest", "temporary",
// "not-regular", "sums-mismatch", "foreign".
QString FindingWord(FindingKind kind);

struct Finding
{
    FindingKind kind = FindingKind::Good;
    QString path;   // relative to the package tree
    QString detail; // what was found against what was expected; may be empty
};

// A package's publisher, checked again in the tree.
struct SignatureFinding
{
    QString path; // relative to the package tree
    PublisherCheck check;
};

// A file of the program folder the audit reads (a URL database, the size list) that is
// there but not this user's regular file: it was not read.
struct RefusedDatabase
{
    QString path;
    QString reason;
};

struct TreeAuditReport
{
    QString treeRoot;
    bool treeFound = false;
    bool manifestFound = false;
    std::vector<Finding> findings; // sorted by path; a path may have more than one
    std::array<int, kFindingKinds> counts{};

    std::vector<RefusedDatabase> refusedDatabases;

    // Every file is in the manifest and good, every manifest entry is present, no
    // temporary file is left, nothing but folders and regular files is in the tree, the
    // two manifest files agree, and no database the audit reads was refused.
    bool Whole() const;

    // With checkPublishers: every package file in the tree (temporaries aside), checked
    // against the publisher roots, sorted by path.
    bool publishersChecked = false;
    std::vector<SignatureFinding> signatures;
    // Every package checked passed.
    bool PublishersPass() const;
};

// Audits the package tree of the program folder against its manifest and the catalogue
// databases there (the URL databases' local copies and the size list): which files are
// good, missing, of the wrong size, damaged, unknown to the manifest (and whether the
// catalogue names them), temporary leftovers, or no regular files at all, and where
// SHA256SUMS and MANIFEST.jsonl disagree. The tree is walked without following any
// link, and only regular files are opened, so it ends whatever was planted in it.
// Reads every file once; changes nothing but folding the manifest's journal into its
// files (see ReadManifest).
// With checkPublishers, each package is also checked against the settings' publisher
// roots, read through the descriptor that was opened without following a link.
TreeAuditReport AuditPackageTree(const Settings& settings, bool checkPublishers = false);

} // namespace patchwell
