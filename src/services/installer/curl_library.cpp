#include "services/installer/curl_library.h"

#include <dlfcn.h>

namespace tarnwick::services {
namespace {

template <typename Function>
bool bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

std::expected<CurlLibrary, std::string> load() {
    // The soname the program was built against (libcurl's ABI 4).
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::unexpected(std::string(::dlerror()));
    CurlLibrary curl{};
    if (!bind(library, "curl_global_init", curl.global_init) ||
        !bind(library, "curl_easy_init", curl.easy_init) ||
        !bind(library, "curl_easy_setopt", curl.easy_setopt) ||
        !bind(library, "curl_easy_getinfo", curl.easy_getinfo) ||
        !bind(library, "curl_easy_perform", curl.easy_perform) ||
        !bind(library, "curl_easy_cleanup", curl.easy_cleanup) ||
        !bind(library, "curl_easy_strerror", curl.easy_strerror))
        return std::unexpected(std::string(::dlerror()));
    // Never unloaded: libcurl's global state lives as long as the program.
    if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return std::unexpected(std::string("libcurl could not be initialised"));
    return curl;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
    static const std::expected<CurlLibrary, std::string> loaded = load();
    if (!loaded) return std::unexpected(loaded.error());
    return &*loaded;
}

}  // namespace tarnwick::services
