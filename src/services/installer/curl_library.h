#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace tarnwick::services {

// The libcurl calls the installer makes. libcurl and the libraries it brings (TLS, Kerberos,
// LDAP, SSH: about thirty) are loaded on the first download instead of at every start of the
// program, where they cost more than the rest of its libraries together.
struct CurlLibrary {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    CURLcode (*easy_perform)(CURL* handle);
    void (*easy_cleanup)(CURL* handle);
    const char* (*easy_strerror)(CURLcode code);
};

// Loads libcurl once (thread-safe) and answers its calls, global_init already done; or the
// loader's text when it cannot be loaded.
[[nodiscard]] std::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace tarnwick::services
