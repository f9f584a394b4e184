#pragma once

namespace patchwell {

// The controls of the main dialog that its event handlers drive, by what they are.
enum class Control {
    Download,             // 1002
    Pause,                // 1015
    Cancel,               // 2
    Status,               // 1003 status line
    Progress,             // 1007 progress bar
    ProgressText,         // 1008
    ComboOsBit,           // 1009
    ComboOsVersion,       // 1010
    Search,               // 1011
    SelectAll,            // 1012
    LoadingLabel,         // 1013 "Loading database please wait..."
    ImportPath,           // 1019
    Browse,               // 1020
    Load,                 // 1021
    SelectFileLabel,      // 1022
    OsVersionLabel,       // 1025
    OsBitLabel,           // 1026
    RadioLoadFromDb,      // 1016
    RadioImportDb,        // 1017
    RadioThirdParty,      // 1023
    RadioDownloadPatches, // 1024
    List,                 // 1001
    RunStatus,            // what the checked rows come to, how a run goes, how it ended
};

enum class ProgressState { Normal, Error };

} // namespace patchwell
