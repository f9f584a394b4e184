#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace patchwell {

// The package folder tree in the program folder (one spelling for both of its names).
inline constexpr auto kPackageTreeFolder = "RvWinUPD";

// Temporary files in the package tree and the program folder start with this.
inline constexpr auto kTemporaryPrefix = ".pw";

// The URL's last path component, without its query ("?...") or fragment ("#..."): the
// package's file name, for the download and for the look-up alike. nullopt when the URL
// has no path ("host", "http://host").
std::optional<QString> PackageFileName(const QString& url);

// Where a package lives in the tree: order 0 "RvWinUPD/section/key/file", order 1
// "RvWinUPD/key/section/file". nullopt for another order, a URL without a path, a name
// that is not one safe path component, or a symbolic link in the tree leading out of it.
std::optional<QString> PackagePath(const QString& programFolder, const QString& url,
                                   const QString& sectionName, const QString& keyName, int order);

// True when the package file exists with exactly expectedSize bytes, and that is not 0.
bool IsAlreadyDownloaded(const QString& programFolder, const QString& url,
                         std::int64_t expectedSize, const QString& sectionName,
                         const QString& keyName, int order);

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
