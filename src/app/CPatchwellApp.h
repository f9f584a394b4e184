#pragma once

#include <QString>

class QWidget;

namespace patchwell {

// Starts the program: settings, the single-instance check, then the main dialog.
class CPatchwellApp
{
public:
    // Returns the process's exit status: 0 after the dialog, also in a second copy that
    // handed over to the first; 1 without a display; 2 on a usage error.
    int InitInstance(int& argc, char** argv);
};

inline constexpr auto kMainWindowTitle = "VmOsDownloader";

// Restores and raises the top-level window titled "VmOsDownloader", if any.
bool RaiseMainWindow();

} // namespace patchwell
