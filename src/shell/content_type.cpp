/*
 * Picks a content type from a file name's last extension, ignoring ASCII case, using a fixed
 * table. Any name without a known extension gets application/octet-stream.
 */
#include <array>
#include <string>

#include "shell/assets.h"
#include "text/ascii.h"

namespace tarnwick::shell {

std::string_view content_type_for(std::string_view file_name) {
    struct Type {
        std::string_view extension;
        std::string_view content_type;
    };
    static constexpr std::array TYPES{
        Type{".html", "text/html"},        Type{".htm", "text/html"},
        Type{".js", "text/javascript"},    Type{".mjs", "text/javascript"},
        Type{".css", "text/css"},          Type{".json", "application/json"},
        Type{".map", "application/json"},  Type{".png", "image/png"},
        Type{".jpg", "image/jpeg"},        Type{".jpeg", "image/jpeg"},
        Type{".gif", "image/gif"},         Type{".webp", "image/webp"},
        Type{".svg", "image/svg+xml"},     Type{".ico", "image/x-icon"},
        Type{".woff", "font/woff"},        Type{".woff2", "font/woff2"},
        Type{".ttf", "font/ttf"},          Type{".txt", "text/plain"},
        Type{".wasm", "application/wasm"},
    };
    auto dot = file_name.rfind('.');
    // A '/' after the last dot means the dot belongs to a folder name, as in "v1.2/readme", so the
    // name has no extension. A name with no dot at all is treated the same way.
    if (dot == std::string_view::npos || file_name.find('/', dot) != std::string_view::npos) {
        return "application/octet-stream";
    }
    // The extension keeps its dot and is lowercased, so "Logo.PNG" matches ".png" and gives
    // image/png. For "archive.tar.gz" only ".gz" is looked at, and it falls back to octet-stream.
    std::string extension = text::ascii_lower(file_name.substr(dot));
    for (const auto& type : TYPES) {
        if (type.extension == extension) return type.content_type;
    }
    return "application/octet-stream";
}

}  // namespace tarnwick::shell
