#pragma once

#include <curl/curl.h>

namespace patchwell {

// This thread's curl easy handle, made on first use and cleaned up when the thread ends:
// curl keeps its connection cache in the handle, so consecutive calls on a thread reuse
// the connection to the same host. Null when curl cannot make one.
CURL* ThreadEasyHandle();

} // namespace patchwell
