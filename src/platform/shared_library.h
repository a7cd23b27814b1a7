#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tarnwick::platform {

// A shared library loaded at run time (a .so here, a DLL on Windows). It stays loaded for the
// rest of the program's life: what it set up globally may still be in use on the way out.
class SharedLibrary {
  public:
    // Loads the library `name` (a soname the system's loader searches for, or a path), with every
    // symbol bound now so a missing one fails here. The error is the loader's text.
    [[nodiscard]] static std::expected<SharedLibrary, std::string> load(
        const std::filesystem::path& name);

    // The address of the symbol `name`, or the loader's text when the library has none.
    [[nodiscard]] std::expected<void*, std::string> symbol(const char* name) const;

  private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace tarnwick::platform
