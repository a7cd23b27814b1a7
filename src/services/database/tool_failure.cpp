#include "services/database/tool_failure.h"

#include <fmt/format.h>

#include <string_view>

#include "text/ascii.h"
#include "text/decode.h"

namespace tarnwick::services {

namespace {

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::string bounded_failure_text(const std::string& text) {
    if (text.size() <= FAILURE_TEXT_LIMIT) return text;
    std::string kept;
    std::size_t other = 0;  // bytes kept of lines that are not the client's error lines
    bool cut = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line =
            rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        if (line.starts_with("ERROR ")) {
            // The server keeps its own messages short; an echo inside one is cut all the same.
            std::string_view head = cut_utf8(line, FAILURE_TEXT_LIMIT);
            kept += head;
            if (head.size() < line.size()) kept += "…\n";
            continue;
        }
        if (cut) continue;
        std::string_view head = cut_utf8(line, FAILURE_TEXT_LIMIT - other);
        kept += head;
        other += head.size();
        if (head.size() < line.size()) {
            kept += "…";
            if (line.ends_with('\n')) kept += '\n';
            cut = true;
        }
    }
    return kept;
}

std::string tool_failure_text(std::string_view program, const platform::ProcessOutput& output,
                              std::string_view likely_cause) {
    std::string text = text::decode_output(output.stderr_bytes);
    if (!text::trim(text).empty()) return bounded_failure_text(text);
    // A tool may end with nothing on standard error (mysqldump, whose server went away while
    // its password came from an option file): the user still learns what failed and how.
    std::string silent = fmt::format(fmt::runtime(SILENT_FAILURE_TEXT), program, output.exit_code);
    if (!likely_cause.empty()) silent += fmt::format(fmt::runtime(LIKELY_CAUSE_TEXT), likely_cause);
    return silent;
}

}  // namespace tarnwick::services
