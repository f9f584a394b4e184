#pragma once

#include "transfer/TransferOptions.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <stop_token>

namespace patchwell {

// The package folder tree in the program folder (one spelling for both of its names).
inline constexpr auto kPackageTreeFolder = "RvWinUPD";

// "%d KB" (bytes / 1024) below 1049600 bytes, "%d MB" (bytes / 1048576) from there on.
QString FormatSizeText(std::int64_t bytes);

// The length the server announces for `url` (used unchanged), 0 when unknown, a failure
// or an error status. sizeText is always set. The body is never read. failure, when
// given, receives why no answer came (empty when the server answered with a success).
std::int64_t QueryRemoteSize(const QString& url, QString& sizeText, const TransferOptions& options,
                             std::stop_token stop = {}, QString* failure = nullptr);

// The request QueryRemoteSize makes for url: bytes receives the announced length while it
// runs, and SizeFromResult then gives the size (0 unless the headers gave one).
HttpRequest SizeRequest(const QString& url, std::int64_t& bytes);
std::int64_t SizeFromResult(const HttpResult& result, std::int64_t bytes);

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

} // namespace patchwell
