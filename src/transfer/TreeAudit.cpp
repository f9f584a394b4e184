#include "transfer/TreeAudit.h"

#include "platform/PrivateProfile.h"
#include "platform/Settings.h"
#include "transfer/DatabaseFetch.h"
#include "transfer/Manifest.h"
#include "transfer/PackageTree.h"
#include "transfer/PartFile.h"
#include "transfer/RemoteSize.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <map>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

struct CatalogueEntry
{
    QString url;
    std::int64_t size = 0; // 0: not in the size list
};

// The package paths the URL databases name: [section] key=URL, placed as the walk
// places them (the third-party database key first).
std::map<QString, CatalogueEntry> CataloguePackages(const Settings& settings,
                                                    const QString& treeRoot)
{
    struct Source
    {
        DatabaseFile file;
        int order;
    };
    const Source sources[] = {{DatabaseFile::Win10Urls, 0},
                              {DatabaseFile::ThirdPartyUrls, 1},
                              {DatabaseFile::OsVersionUrls, 0}};
    const QString sizeList = SizeCachePath(settings);
    std::map<QString, CatalogueEntry> packages;
    for (const Source& source : sources) {
        QFile file(LocalCopyPath(settings, source.file));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QByteArray bytes = file.readAll();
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
            const qsizetype equals = line.indexOf(u'=');
            if (section.isEmpty() || equals <= 0 || line.startsWith(u';'))
                continue;
            const QString key = line.left(equals).trimmed();
            const QString url = line.mid(equals + 1).trimmed();
            const auto path = PackagePath(settings.programFolder, url, section, key, source.order);
            const auto relative = path ? PathInTree(treeRoot, *path) : std::nullopt;
            if (!relative || packages.count(*relative))
                continue;
            CatalogueEntry entry;
            entry.url = url;
            entry.size = LeadingSize(PrivateProfile::ReadString(sizeList, section, key, {}));
            packages[*relative] = entry;
        }
    }
    return packages;
}

QByteArray Sha256Hex(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

} // namespace

QString FindingWord(FindingKind kind)
{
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
    }
    return {};
}

bool TreeAuditReport::Whole() const
{
    if (!treeFound)
        return false;
    for (int kind = 0; kind < kFindingKinds; ++kind) {
        if (kind != static_cast<int>(FindingKind::Good) && counts[static_cast<std::size_t>(kind)])
            return false;
    }
    return true;
}

TreeAuditReport AuditPackageTree(const Settings& settings)
{
    TreeAuditReport report;
    report.treeRoot = settings.programFolder + u'/' + QString::fromLatin1(kPackageTreeFolder);
    report.treeFound = QFileInfo(report.treeRoot).isDir();
    if (!report.treeFound)
        return report;

    const auto manifest = ReadManifest(report.treeRoot);
    report.manifestFound = manifest.has_value();
    std::map<QString, ManifestEntry> expected;
    if (manifest) {
        for (const ManifestEntry& entry : *manifest)
            expected[entry.path] = entry;
    }
    const std::map<QString, CatalogueEntry> catalogue =
        CataloguePackages(settings, report.treeRoot);

    std::map<QString, Finding> findings;
    const auto add = [&](FindingKind kind, const QString& path, const QString& detail) {
        findings[path] = Finding{kind, path, detail};
    };
    QDirIterator files(report.treeRoot, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo info = files.nextFileInfo();
        const auto path = PathInTree(report.treeRoot, info.absoluteFilePath());
        if (!path || *path == QLatin1StringView(kChecksumFileName) ||
            *path == QLatin1StringView(kManifestRecordName))
            continue;
        const std::int64_t size = info.size();
        if (IsTemporaryName(info.fileName())) {
            add(FindingKind::Temporary, *path, u"%1 bytes"_s.arg(size));
            continue;
        }
        const auto entry = expected.find(*path);
        if (entry == expected.end()) {
            const auto known = catalogue.find(*path);
            if (known == catalogue.end()) {
                add(FindingKind::NotInManifest, *path, u"not in the catalogue either"_s);
            } else if (known->second.size > 0 && known->second.size != size) {
                add(FindingKind::WrongSize, *path,
                    u"%1 bytes, the size list says %2 (not in the manifest)"_s.arg(size).arg(
                        known->second.size));
            } else {
                add(FindingKind::NotInManifest, *path, u"in the catalogue: "_s + known->second.url);
            }
            continue;
        }
        const ManifestEntry want = entry->second;
        expected.erase(entry);
        if (want.size >= 0 && want.size != size) {
            add(FindingKind::WrongSize, *path,
                u"%1 bytes, the manifest says %2"_s.arg(size).arg(want.size));
            continue;
        }
        const QByteArray sha = Sha256Hex(info.absoluteFilePath());
        if (sha != want.sha256) {
            add(FindingKind::ChecksumMismatch, *path,
                u"SHA-256 %1, the manifest says %2"_s.arg(QString::fromLatin1(sha),
                                                          QString::fromLatin1(want.sha256)));
            continue;
        }
        add(FindingKind::Good, *path, {});
    }
    for (const auto& [path, entry] : expected)
        add(FindingKind::Missing, path,
            entry.size >= 0 ? u"%1 bytes"_s.arg(entry.size) : QString());

    for (auto& [path, finding] : findings) {
        ++report.counts[static_cast<std::size_t>(finding.kind)];
        report.findings.push_back(std::move(finding));
    }
    return report;
}

} // namespace patchwell
