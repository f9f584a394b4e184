#include "platform/DisplayProbe.h"

#include <windows.h>

namespace patchwell {

// A platform named in QT_QPA_PLATFORM is taken on trust, as on Linux. Otherwise windows
// can be shown when the process sits in a visible window station: a service's
// non-interactive one (session 0) has none.
bool DisplayReachable(const QProcessEnvironment& environment)
{
    if (!environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        return true;
    HWINSTA station = ::GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    DWORD size = 0;
    if (!station || !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &size))
        return false;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

} // namespace patchwell
