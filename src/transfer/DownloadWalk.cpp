#include "transfer/DownloadWalk.h"

#include "platform/PauseGate.h"
#include "transfer/FrontEnd.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr int kStatusChars = 99; // the status line's buffer of 100 characters

enum Column { kOsBit = 1, kOsVersion = 2, kKbArticle = 3, kUrl = 9, kSizeBytes = 10 };

QString ColumnText(const QStringList& texts, int column)
{
    return column < texts.size() ? texts[column] : QString();
}

} // namespace

void EnableControls(FrontEnd& frontEnd, bool enable)
{
    // Download comes last: once it can be pressed again, this walk changes nothing more
    // that a second walk would see.
    for (Control control :
         {Control::ComboOsBit, Control::ComboOsVersion, Control::Search, Control::SelectAll,
          Control::Load, Control::Browse, Control::ImportPath, Control::RadioLoadFromDb,
          Control::RadioImportDb, Control::RadioThirdParty, Control::RadioDownloadPatches})
        frontEnd.SetEnabled(control, enable);
    frontEnd.SetEnabled(Control::Pause, !enable);
    frontEnd.SetEnabled(Control::Download, enable);
}

void UncheckAllRows(FrontEnd& frontEnd)
{
    const int rows = frontEnd.RowCount();
    for (int row = 0; row < rows; ++row) {
        if (frontEnd.IsRowChecked(row))
            frontEnd.SetRowChecked(row, false);
    }
    frontEnd.SetChecked(Control::SelectAll, false);
}

WalkSummary DownloadCheckedPatches(const DownloadContext& context, const QString& programFolder,
                                   const FindOsVersionsGroup& findGroup)
{
    FrontEnd& frontEnd = context.frontEnd;
    WalkSummary summary;
    const auto stopped = [&] {
        summary.stopped = context.stop.stop_requested();
        return summary.stopped;
    };
    // The end of the walk in every case but a stop. The rows are unchecked before the
    // controls come back, so that a walk started at once finds none of this one's rows.
    const auto finish = [&] {
        if (stopped())
            return;
        UncheckAllRows(frontEnd);
        if (stopped())
            return;
        EnableControls(frontEnd, true);
    };
    const auto nothingChecked = [&] {
        frontEnd.ShowMessage(u"Please select at least one patch to download"_s,
                             MessageIcon::Information);
    };

    if (stopped())
        return summary;
    frontEnd.SetEnabled(Control::Pause, true);
    EnableControls(frontEnd, false);
    if (stopped())
        return summary;
    if (frontEnd.RowCount() == 0) {
        nothingChecked();
        finish();
        return summary;
    }

    for (int row = 0; row < frontEnd.RowCount(); ++row) {
        if (context.pauseGate && !context.pauseGate->Wait(context.stop)) {
            summary.stopped = true;
            return summary;
        }
        if (stopped())
            return summary;
        if (!frontEnd.IsRowChecked(row))
            continue;
        summary.checkedRowSeen = true;

        const QStringList texts = frontEnd.RowTexts(row);
        PackageRow packageRow;
        packageRow.osBit = ColumnText(texts, kOsBit);
        packageRow.osVersion = ColumnText(texts, kOsVersion);
        packageRow.kbArticle = ColumnText(texts, kKbArticle);
        packageRow.url = ColumnText(texts, kUrl);
        const std::int64_t expectedSize = LeadingSize(ColumnText(texts, kSizeBytes));

        const PackageTarget target =
            ChoosePackageTarget(programFolder, context.catalogueMode, packageRow, findGroup);
        if (stopped())
            return summary;
        if (target.kind == PackageTargetKind::MissingUnderscore) {
            summary.abandoned = true;
            finish();
            if (!stopped())
                frontEnd.ShowMessage(u"Downloading Failed !!!"_s, MessageIcon::Error);
            return summary;
        }
        if (target.kind == PackageTargetKind::Refused) {
            // A name that would leave the package tree, or a URL without a file name:
            // this package fails as a failed transfer does, and the walk goes on.
            frontEnd.ShowMessage(u"Downloading Failed"_s, MessageIcon::Error);
            if (stopped())
                return summary;
            frontEnd.SetRowMark(row, RowMark::Failed);
            ++summary.failed;
            continue;
        }

        QDir().mkpath(target.folder);
        frontEnd.SetText(Control::Status,
                         u"Downloading %1 %2 %3 package..."_s
                             .arg(packageRow.kbArticle, packageRow.osVersion, packageRow.osBit)
                             .left(kStatusChars));
        const DownloadResult result =
            DownloadFile(context, packageRow.url, target.filePath, expectedSize);
        if (result == DownloadResult::Stopped || stopped()) {
            summary.stopped = true;
            return summary;
        }
        const bool inPlace = Succeeded(result);
        frontEnd.SetRowMark(row, inPlace ? RowMark::Downloaded : RowMark::Failed);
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
