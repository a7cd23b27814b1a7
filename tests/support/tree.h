#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.h"

namespace tarnwick::test {

// One entry of a small folder tree: a path below the tree's root, a folder when it ends in "/",
// else a file with that content.
struct TreeEntry {
    std::string path;
    std::string content;
};

// Makes the entries below `root`, with the folders above each.
inline void make_tree(const std::filesystem::path& root, const std::vector<TreeEntry>& entries) {
    for (const auto& entry : entries) {
        auto path = root / entry.path;
        if (entry.path.ends_with('/')) {
            std::filesystem::create_directories(path);
        } else {
            std::filesystem::create_directories(path.parent_path());
            write_file(path, entry.content);
        }
    }
}

// The drive table of a test: "C=<root>/c;D=<root>/d;..." for the given letters.
inline std::string drives_below(const std::filesystem::path& root, const std::string& letters) {
    std::string value;
    for (char letter : letters) {
        if (!value.empty()) value += ';';
        value += std::string(1, letter) + "=" +
                 (root / std::string(1, static_cast<char>(letter + 32))).string();
    }
    return value;
}

}  // namespace tarnwick::test
