#pragma once

#include <QString>

namespace patchwell {

// Why no transfer can start because libcurl cannot be loaded, with what to install; empty
// when it is there. On Linux the library is loaded on the first transfer, not at start-up.
QString CurlUnavailableReason();

} // namespace patchwell
