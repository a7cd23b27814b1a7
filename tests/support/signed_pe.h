#pragma once

#include <filesystem>

namespace tarnwick::test {

// Writes the smallest Windows executable that signing tools accept: one section holding a
// return instruction, 1 KiB in all.
void write_small_pe(const std::filesystem::path& path);

// A certificate authority and a code-signing certificate it issued, made with openssl.
struct CodeSigner {
    std::filesystem::path ca;
    std::filesystem::path certificate;
    std::filesystem::path key;
};
[[nodiscard]] CodeSigner make_code_signer(const std::filesystem::path& folder);

// Signs `in` into `out` with osslsigncode.
void sign_pe(const CodeSigner& signer, const std::filesystem::path& in,
             const std::filesystem::path& out);

}  // namespace tarnwick::test
