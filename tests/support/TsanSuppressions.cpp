// OpenSSL, libcurl and cpp-httplib are not built with ThreadSanitizer, so it cannot see
// their atomics and reports their internal, correctly locked sharing between the test's
// client and the in-process server as races.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libcrypto.so\n"
           "race:libssl.so\n"
           "race:libcurl.so\n"
           "race:libcpp-httplib.so\n";
}
#endif
