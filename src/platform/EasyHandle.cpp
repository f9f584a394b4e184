/*
 * A thread_local unique_ptr owns the handle, so callers only borrow it; a null from curl_easy_init
 * stays for the thread's life.
 */
#include "platform/EasyHandle.h"

#include "platform/CurlTransfer.h"

#include <memory>

namespace patchwell {
namespace {

struct EasyHandleDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

} // namespace

CURL* ThreadEasyHandle()
{
    InitialiseCurl();
    thread_local std::unique_ptr<CURL, EasyHandleDeleter> handle(curl_easy_init());
    return handle.get();
}

} // namespace patchwell
