#include "transfer/DownloadWalk.h"

#include "platform/PauseGate.h"
#include "transfer/PartFile.h"
#include "transfer/RemoteSize.h"

#include <QDateTime>
#include <QDir>
#include <QSet>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr int kStatusChars = 99; // the status line's buffer of 100 characters

} // namespace

WalkSummary DownloadPackages(const DownloadContext& context, const QString& programFolder,
                             const std::vector<ListedPackage>& packages,
                             const FindOsVersionsGroup& findGroup)
{
    EngineObserver& observer = context.observer;
    WalkSummary summary;
    const auto stopped = [&] {
        summary.stopped = context.stop.stop_requested();
        return summary.stopped;
    };
    const auto finish = [&] {
        if (!stopped())
            observer.DownloadEnded(summary);
    };
    const auto nothingChecked = [&] {
        observer.Message(u"Please select at least one patch to download"_s,
                         MessageIcon::Information);
    };

    if (stopped())
        return summary;
    observer.DownloadStarted();
    if (stopped())
        return summary;

    // Temporary files that earlier runs left in the tree go, but for the partial files of
    // this run's packages, which it continues.
    const QDateTime runStart = QDateTime::currentDateTimeUtc();
    QSet<QString> targets;
    for (const ListedPackage& package : packages) {
        const PackageTarget target =
            ChoosePackageTarget(programFolder, context.catalogueMode, package.row, findGroup);
        if (target.kind == PackageTargetKind::Ready)
            targets.insert(QDir::cleanPath(target.filePath));
    }
    RemoveStaleTemporaries(
        programFolder + u'/' + QString::fromLatin1(kPackageTreeFolder), runStart,
        [&](const QString& target) { return targets.contains(QDir::cleanPath(target)); });

    for (const ListedPackage& package : packages) {
        if (context.pauseGate && !context.pauseGate->Wait(context.stop)) {
            summary.stopped = true;
            return summary;
        }
        if (stopped())
            return summary;
        summary.checkedRowSeen = true;

        const PackageRow& row = package.row;
        const PackageTarget target =
            ChoosePackageTarget(programFolder, context.catalogueMode, row, findGroup);
        if (stopped())
            return summary;
        if (target.kind == PackageTargetKind::MissingUnderscore) {
            summary.abandoned = true;
            finish();
            if (!stopped())
                observer.Message(u"Downloading Failed !!!"_s, MessageIcon::Error);
            return summary;
        }
        if (target.kind == PackageTargetKind::Refused) {
            // A name that would leave the package tree, or a URL without a file name:
            // this package fails as a failed transfer does, and the walk goes on.
            observer.Message(u"Downloading Failed"_s, MessageIcon::Error);
            if (stopped())
                return summary;
            observer.PackageEnded(package.serial, RowMark::Failed,
                                  u"the package's name cannot be stored"_s);
            ++summary.failed;
            continue;
        }

        QDir().mkpath(target.folder);
        observer.StatusText(
            u"Downloading %1 %2 %3 package..."_s.arg(row.kbArticle, row.osVersion, row.osBit)
                .left(kStatusChars));
        observer.PackageStarted(package.serial);
        const DownloadOutcome outcome =
            DownloadFile(context, row.url, target.filePath, package.expectedSize);
        if (outcome.result == DownloadResult::Stopped || stopped()) {
            summary.stopped = true;
            return summary;
        }
        const bool inPlace = Succeeded(outcome.result);
        observer.PackageEnded(package.serial, inPlace ? RowMark::Downloaded : RowMark::Failed,
                              outcome.reason);
        ++(inPlace ? summary.downloaded : summary.failed);
    }

    if (stopped())
        return summary;
    if (!summary.checkedRowSeen)
        nothingChecked();
    finish();
    return summary;
}

} // namespace patchwell
