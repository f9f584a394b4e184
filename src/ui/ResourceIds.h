#pragma once

namespace patchwell {

// Control identifiers of the main dialog; the dialog reaches the controls without a
// member by these numbers (GetDlgItem).
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdList = 1001;
inline constexpr int kIdDownload = 1002;
inline constexpr int kIdStatus = 1003;
inline constexpr int kIdClose = 1004;
inline constexpr int kIdBanner = 1005;
inline constexpr int kIdProgress = 1007;
inline constexpr int kIdProgressText = 1008;
inline constexpr int kIdComboOsBit = 1009;
inline constexpr int kIdComboOsVersion = 1010;
inline constexpr int kIdSearch = 1011;
inline constexpr int kIdSelectAll = 1012;
inline constexpr int kIdLoadingLabel = 1013;
inline constexpr int kIdMinimize = 1014;
inline constexpr int kIdPause = 1015;
inline constexpr int kIdLoadFromDb = 1016;
inline constexpr int kIdImportDb = 1017;
inline constexpr int kIdGroupDatabase = 1018;
inline constexpr int kIdImportPath = 1019;
inline constexpr int kIdBrowse = 1020;
inline constexpr int kIdLoad = 1021;
inline constexpr int kIdSelectFileLabel = 1022;
inline constexpr int kIdThirdParty = 1023;
inline constexpr int kIdDownloadPatches = 1024;
inline constexpr int kIdOsVersionLabel = 1025;
inline constexpr int kIdOsBitLabel = 1026;
inline constexpr int kIdHelp = 1027;
// Beside the bottom strip: the checked rows before a run, the run's progress, its summary.
inline constexpr int kIdRunStatus = 1030;

// Artwork, by the numbers the rest of the program knows it by.
inline constexpr int kIconApplication = 128;
inline constexpr int kBitmapBanner = 130;
inline constexpr int kBitmapDownload = 131;
inline constexpr int kBitmapClose = 132;
inline constexpr int kIconRowFailed = 135;
inline constexpr int kIconRowDownloaded = 136;
inline constexpr int kBitmapMinimize = 137;
inline constexpr int kBitmapCancel = 138;
inline constexpr int kBitmapResume = 139;
inline constexpr int kBitmapPause = 140;
inline constexpr int kBitmapHelp = 146;

// System-menu command of the About entry.
inline constexpr int kIdmAboutBox = 0x0010;
// System-menu commands of the settings dialog, the fetch again and the last run's failures.
inline constexpr int kIdmSettings = 0x0020;
inline constexpr int kIdmRefresh = 0x0030;
inline constexpr int kIdmLastRun = 0x0040;

} // namespace patchwell
