#include "platform/Authenticode.h"

using namespace Qt::StringLiterals;

namespace patchwell {

// The Windows publisher check (WinVerifyTrust for the system's trust, an exclusive root
// store for --publisher-roots) is not written yet: until it is, every file fails the
// check, so that no package enters the tree unchecked when a check is asked for.
AuthenticodeResult VerifyAuthenticode(int, const QString&, const QString&, std::stop_token,
                                      std::chrono::milliseconds)
{
    AuthenticodeResult result;
    result.status = AuthenticodeStatus::Failed;
    result.detail = u"the publisher check is not built for Windows yet"_s;
    return result;
}

} // namespace patchwell
