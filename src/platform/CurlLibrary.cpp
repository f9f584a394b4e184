// libcurl, loaded when the first transfer needs it rather than when the program starts:
// with the libraries it brings (TLS, LDAP, Kerberos, SSH...) it is most of the start of a
// command that transfers nothing, such as `list`. The calls the platform makes are
// defined here and go on to the library's own.
#include "platform/CurlLibrary.h"

// The definitions below take the calls' own forms, not the type-checking macros.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <string>

namespace patchwell {
namespace {

constexpr char kLibrary[] = "libcurl.so.4";

struct Loaded
{
    void* handle = nullptr;
    std::string error;
};

const Loaded& Library()
{
    static const Loaded loaded = [] {
        Loaded library;
        library.handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library.handle) {
            const char* why = ::dlerror();
            library.error = why ? why : kLibrary;
        }
        return library;
    }();
    return loaded;
}

template <typename Function> Function Resolve(const char* name)
{
    const Loaded& library = Library();
    return library.handle ? reinterpret_cast<Function>(::dlsym(library.handle, name)) : nullptr;
}

// The library's own function of that name, found once.
#define PATCHWELL_CURL_REAL(name) static const auto real = Resolve<decltype(&::name)>(#name)

// curl_easy_setopt and its kin take one value after the option: a long, a curl_off_t, a
// data or a function pointer, each passed in one 64-bit register or stack slot, which is
// handed on as it came.
void* OneValue(std::va_list values)
{
    return va_arg(values, void*);
}

} // namespace

QString CurlUnavailableReason()
{
    const Loaded& library = Library();
    if (library.handle)
        return {};
    return QStringLiteral("the libcurl library (%1) cannot be loaded; install libcurl4: %2")
        .arg(QLatin1StringView(kLibrary), QString::fromLocal8Bit(library.error.c_str()));
}

} // namespace patchwell

using patchwell::Resolve;

extern "C" {

CURLcode curl_global_init(long flags)
{
    PATCHWELL_CURL_REAL(curl_global_init);
    return real ? real(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void)
{
    PATCHWELL_CURL_REAL(curl_easy_init);
    return real ? real() : nullptr;
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...)
{
    PATCHWELL_CURL_REAL(curl_easy_setopt);
    std::va_list values;
    va_start(values, option);
    void* value = patchwell::OneValue(values);
    va_end(values);
    return real ? real(curl, option, value) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...)
{
    PATCHWELL_CURL_REAL(curl_easy_getinfo);
    std::va_list values;
    va_start(values, info);
    void* value = patchwell::OneValue(values);
    va_end(values);
    return real ? real(curl, info, value) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_pause(CURL* handle, int bitmask)
{
    PATCHWELL_CURL_REAL(curl_easy_pause);
    return real ? real(handle, bitmask) : CURLE_FAILED_INIT;
}

void curl_easy_reset(CURL* curl)
{
    PATCHWELL_CURL_REAL(curl_easy_reset);
    if (real)
        real(curl);
}

void curl_easy_cleanup(CURL* curl)
{
    PATCHWELL_CURL_REAL(curl_easy_cleanup);
    if (real)
        real(curl);
}

const char* curl_easy_strerror(CURLcode code)
{
    PATCHWELL_CURL_REAL(curl_easy_strerror);
    return real ? real(code) : "libcurl is not loaded";
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data)
{
    PATCHWELL_CURL_REAL(curl_slist_append);
    return real ? real(list, data) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list)
{
    PATCHWELL_CURL_REAL(curl_slist_free_all);
    if (real)
        real(list);
}

CURLM* curl_multi_init(void)
{
    PATCHWELL_CURL_REAL(curl_multi_init);
    return real ? real() : nullptr;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...)
{
    PATCHWELL_CURL_REAL(curl_multi_setopt);
    std::va_list values;
    va_start(values, option);
    void* value = patchwell::OneValue(values);
    va_end(values);
    return real ? real(multi, option, value) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl)
{
    PATCHWELL_CURL_REAL(curl_multi_add_handle);
    return real ? real(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl)
{
    PATCHWELL_CURL_REAL(curl_multi_remove_handle);
    return real ? real(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running)
{
    PATCHWELL_CURL_REAL(curl_multi_perform);
    return real ? real(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int extraCount,
                          int timeoutMs, int* ready)
{
    PATCHWELL_CURL_REAL(curl_multi_poll);
    return real ? real(multi, extra, extraCount, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued)
{
    PATCHWELL_CURL_REAL(curl_multi_info_read);
    return real ? real(multi, queued) : nullptr;
}

CURLMcode curl_multi_wakeup(CURLM* multi)
{
    PATCHWELL_CURL_REAL(curl_multi_wakeup);
    return real ? real(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_cleanup(CURLM* multi)
{
    PATCHWELL_CURL_REAL(curl_multi_cleanup);
    return real ? real(multi) : CURLM_BAD_HANDLE;
}

} // extern "C"
