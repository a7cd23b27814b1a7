/*
 * Loads shared libraries through dlopen and finds their symbols through dlsym, giving the loader's
 * dlerror text, or an empty one, on failure.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace tarnwick::platform {

namespace {

std::string loader_error() {
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

std::expected<SharedLibrary, std::string> SharedLibrary::load(const std::filesystem::path& name) {
    // RTLD_NOW binds every symbol at load, so an unresolved one fails here, not at its first call.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::unexpected(loader_error());
    return SharedLibrary(handle);
}

std::expected<void*, std::string> SharedLibrary::symbol(const char* name) const {
    void* address = ::dlsym(handle_, name);
    if (address == nullptr) return std::unexpected(loader_error());
    return address;
}

}  // namespace tarnwick::platform
