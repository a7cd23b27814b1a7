#include "services/installer/curl_library.h"

#include <optional>

#include "platform/shared_library.h"

namespace tarnwick::services {
namespace {

// Binds the library's calls one by one; the first one missing is the failure.
class Binder {
  public:
    explicit Binder(const platform::SharedLibrary& library) : library_(library) {}

    template <typename Function>
    Binder& bind(const char* name, Function& function) {
        if (failure_) return *this;
        auto address = library_.symbol(name);
        if (address)
            function = reinterpret_cast<Function>(*address);
        else
            failure_ = address.error();
        return *this;
    }
    [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }

  private:
    const platform::SharedLibrary& library_;
    std::optional<std::string> failure_;
};

std::expected<CurlLibrary, std::string> load() {
    // The soname the program was built against (libcurl's ABI 4).
    auto library = platform::SharedLibrary::load("libcurl.so.4");
    if (!library) return std::unexpected(library.error());
    CurlLibrary curl{};
    Binder binder(*library);
    binder.bind("curl_global_init", curl.global_init)
        .bind("curl_easy_init", curl.easy_init)
        .bind("curl_easy_setopt", curl.easy_setopt)
        .bind("curl_easy_getinfo", curl.easy_getinfo)
        .bind("curl_easy_perform", curl.easy_perform)
        .bind("curl_easy_cleanup", curl.easy_cleanup)
        .bind("curl_easy_strerror", curl.easy_strerror);
    if (binder.failure()) return std::unexpected(*binder.failure());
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
