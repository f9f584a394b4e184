#include "model/PackageTree.h"

#include "platform/SafeName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <optional>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

struct FamilyRule
{
    QStringView marker; // looked for in column 2 without regard to case
    QStringView prefix; // the folder name's start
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

PackageTarget Place(const QString& programFolder, int rule, const QString& first,
                    const QString& second, const QString& url)
{
    const auto safeFirst = SafePathComponent(first);
    const auto safeSecond = SafePathComponent(second);
    const auto fileName = PackageFileName(url);
    const auto safeFile = fileName ? SafePathComponent(*fileName) : std::nullopt;
    if (!safeFirst || !safeSecond || !safeFile)
        return Refused(rule);
    const QString tree = programFolder + u'/' + QString::fromLatin1(kPackageTreeFolder);
    if (!StaysInsideTree(tree, {*safeFirst, *safeSecond, *safeFile}))
        return Refused(rule);
    PackageTarget target;
    target.kind = PackageTargetKind::Ready;
    target.rule = rule;
    target.folder = tree + u'/' + *safeFirst + u'/' + *safeSecond;
    target.filePath = target.folder + u'/' + *safeFile;
    return target;
}

} // namespace

PackageTarget ChoosePackageTarget(const QString& programFolder, int catalogueMode,
                                  const PackageRow& row, const FindOsVersionsGroup& findGroup)
{
    if (catalogueMode != 0)
        return Place(programFolder, 1, row.osVersion, row.kbArticle, row.url);
    const OsVersionsGroup group = findGroup ? findGroup(row) : OsVersionsGroup::None;
    if (group == OsVersionsGroup::HoldsPackage)
        return Place(programFolder, 8, row.kbArticle, row.osVersion, row.url);

    const bool x64 = row.osBit.compare(u"x64"_s, Qt::CaseInsensitive) == 0;
    for (const FamilyRule& family : kFamilyRules) {
        if (!row.osVersion.contains(family.marker, Qt::CaseInsensitive))
            continue;
        const int rule = x64 ? family.x64Rule : family.x64Rule + 1;
        const qsizetype underscore = row.osVersion.lastIndexOf(u'_');
        if (underscore < 0) {
            PackageTarget target;
            target.kind = PackageTargetKind::MissingUnderscore;
            target.rule = rule;
            return target;
        }
        const QString release = row.osVersion.mid(underscore + 1);
        const QString variant = family.prefix.toString() + (x64 ? row.osBit : QString()) + release;
        return Place(programFolder, rule, row.kbArticle, variant, row.url);
    }
    if (group == OsVersionsGroup::Named)
        return Place(programFolder, 8, row.kbArticle, row.osVersion, row.url);
    if (x64)
        return Place(programFolder, 9, row.kbArticle, row.osVersion + row.osBit, row.url);
    return Place(programFolder, 10, row.kbArticle, row.osVersion, row.url);
}

std::int64_t LeadingSize(const QString& text)
{
    std::int64_t value = 0;
    for (const QChar c : QStringView(text).trimmed()) {
        if (c < u'0' || c > u'9')
            break;
        const int digit = c.unicode() - u'0';
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::numeric_limits<std::int64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

std::optional<QString> UnreadablePackageFolders(const QString& programFolder)
{
    const QString tree = programFolder + u'/' + QString::fromLatin1(kPackageTreeFolder);
    QString first;
    int count = 0;
    const auto unreadable = [&](const QString& folder, int error) {
        if (count++ == 0)
            first = QDir::toNativeSeparators(folder) + u": "_s +
                    QString::fromLocal8Bit(std::strerror(error));
    };
    // The folders one level down, or nullopt (and noted) when this one cannot be read.
    const auto subfolders = [&](const QString& folder) -> std::optional<QStringList> {
        DIR* dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir) {
            const int error = errno;
            if (error != ENOENT || folder != tree)
                unreadable(folder, error);
            return std::nullopt;
        }
        QStringList names;
        while (const dirent* entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (name == u"."_s || name == u".."_s)
                continue;
            const QString path = folder + u'/' + name;
            if (QFileInfo(path).isDir())
                names.append(path);
        }
        ::closedir(dir);
        return names;
    };
    if (const auto sections = subfolders(tree)) {
        for (const QString& section : *sections) {
            for (const QString& key : subfolders(section).value_or(QStringList())) {
                if (::access(QFile::encodeName(key).constData(), R_OK | X_OK) != 0)
                    unreadable(key, errno);
            }
        }
    }
    if (count == 0)
        return std::nullopt;
    QString text = u"Cannot read the package folder "_s + first;
    if (count > 1)
        text += u" (and %1 more)"_s.arg(count - 1);
    return text;
}

std::optional<QString> PackageFileName(const QString& url)
{
    QStringView address(url);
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

std::optional<QString> PackagePath(const QString& programFolder, const QString& url,
                                   const QString& sectionName, const QString& keyName, int order)
{
    if (order != 0 && order != 1)
        return std::nullopt;
    const auto fileName = PackageFileName(url);
    if (!fileName)
        return std::nullopt;
    const QString& first = order == 0 ? sectionName : keyName;
    const QString& second = order == 0 ? keyName : sectionName;
    const QString tree = programFolder + u'/' + QString::fromLatin1(kPackageTreeFolder);
    QStringList parts;
    for (const QString* part : {&first, &second, &*fileName}) {
        const auto safe = SafePathComponent(*part);
        if (!safe)
            return std::nullopt;
        parts.append(*safe);
    }
    if (!StaysInsideTree(tree, parts))
        return std::nullopt;
    return tree + u'/' + parts.join(u'/');
}

bool IsAlreadyDownloaded(const QString& programFolder, const QString& url,
                         std::int64_t expectedSize, const QString& sectionName,
                         const QString& keyName, int order)
{
    const auto path = PackagePath(programFolder, url, sectionName, keyName, order);
    if (!path || expectedSize == 0)
        return false;
    // Looked at, never opened or followed: a FIFO or a link planted there is no package.
    const QFileInfo info(*path);
    if (info.isSymLink() || !info.isFile())
        return false;
    return info.size() == expectedSize;
}

} // namespace patchwell
