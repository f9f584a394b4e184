#include "platform/EasyHandle.h"

#include "platform/CurlTransfer.h"

#include <windows.h>

// MinGW's thread_local objects are destroyed after the thread's storage is gone (their
// destructors read freed memory when a std::thread ends), so the handle lives in a
// fiber-local slot, whose callback the system calls when the thread ends.

namespace patchwell {
namespace {

void WINAPI CleanUp(void* handle)
{
    if (handle)
        curl_easy_cleanup(static_cast<CURL*>(handle));
}

DWORD Slot()
{
    static const DWORD slot = ::FlsAlloc(CleanUp);
    return slot;
}

} // namespace

CURL* ThreadEasyHandle()
{
    InitialiseCurl();
    if (Slot() == FLS_OUT_OF_INDEXES)
        return nullptr;
    auto* handle = static_cast<CURL*>(::FlsGetValue(Slot()));
    if (!handle) {
        handle = curl_easy_init();
        if (handle && !::FlsSetValue(Slot(), handle)) {
            curl_easy_cleanup(handle);
            handle = nullptr;
        }
    }
    return handle;
}

} // namespace patchwell
