#include "platform/CurlLibrary.h"

namespace patchwell {

// Windows loads libcurl with the program, as it was linked.
QString CurlUnavailableReason()
{
    return {};
}

} // namespace patchwell
