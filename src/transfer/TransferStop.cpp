/*
 * Keeps one stop source for the process, made on first call.
 */
#include "transfer/TransferStop.h"

namespace patchwell {

std::stop_source& ProcessTransferStop()
{
    static std::stop_source source;
    return source;
}

} // namespace patchwell
