#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace patchwell {

// The texts of one checked list row that decide where its package goes.
struct PackageRow
{
    QString osBit;     // column 1
    QString osVersion; // column 2; the application name in the third-party catalogue
    QString kbArticle; // column 3; the update identifier in the third-party catalogue
    QString url;       // column 9
};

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

// What the OS-versions patches say of a row's column 2.
enum class OsVersionsGroup {
    None,         // no group has that name (exact, case-sensitive)
    Named,        // a group has that name
    HoldsPackage, // and holds an entry with the row's KB article and URL
};
using FindOsVersionsGroup = std::function<OsVersionsGroup(const PackageRow& row)>;

// The folder of the package tree "RvWinUPD" in the program folder that a row's package
// goes to, by the first of the ten rules that matches, and the package file in it. Every
// name taken from the row passes SafePathComponent and no symbolic link in the tree may
// lead out of it, so the result never lies outside the tree; the file name is
// PackageFileName's, the name under which the completeness check of the loaders looks
// for it.
//
// A package of the OS-versions database goes to KB article \ OS version even when its
// version name holds "Win10", "2022" or "Win11": that is the folder in which the loader
// looks for it, so a later load finds it.
PackageTarget ChoosePackageTarget(const QString& programFolder, int catalogueMode,
                                  const PackageRow& row, const FindOsVersionsGroup& findGroup);

// The expected size of column 10: its leading decimal digits, 0 when it has none.
std::int64_t LeadingSize(const QString& text);

// What keeps the listing of downloaded packages from seeing the whole tree: the tree,
// or a folder of its first two levels, that exists but cannot be read. nullopt when
// every folder can be read (or there is no tree yet).
std::optional<QString> UnreadablePackageFolders(const QString& programFolder);

} // namespace patchwell
