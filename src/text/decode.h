#pragma once

#include <string>

namespace tarnwick::text {

// Bytes as UTF-8 text (a tool's output, a file name, a settings file): every invalid sequence is
// replaced by U+FFFD, nothing else changes, nothing is trimmed. Valid UTF-8 comes back as it was,
// so comparing the answer with the bytes tells whether they were UTF-8.
[[nodiscard]] std::string decode_output(const std::string& bytes);

}  // namespace tarnwick::text
