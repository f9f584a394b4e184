#pragma once

#include "transfer/DownloadFile.h"
#include "transfer/PackageTree.h"

#include <QString>

namespace patchwell {

class FrontEnd;

// Enables (or disables) the controls a running walk must keep away from: Download, the
// combos, the search box, Select All, the import strip and the four mode buttons. Pause
// gets the opposite state.
void EnableControls(FrontEnd& frontEnd, bool enable);

// Clears every checked row's check box, then "Select All".
void UncheckAllRows(FrontEnd& frontEnd);

struct WalkSummary
{
    int downloaded = 0; // green marks
    int failed = 0;     // red marks
    bool checkedRowSeen = false;
    bool abandoned = false; // "Downloading Failed !!!": a version without "_"
    bool stopped = false;   // the stop token ended it
};

// The download of the checked rows, top to bottom, on the calling (download) thread.
// Rows checked below the current position while it runs are downloaded too. Holds at
// the context's pause gate before every row; once the stop token is triggered it makes
// no further front-end call.
WalkSummary DownloadCheckedPatches(const DownloadContext& context, const QString& programFolder,
                                   const FindOsVersionsGroup& findGroup);

} // namespace patchwell
