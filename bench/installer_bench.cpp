// The installer's archive and download services alone, for bench/installer.sh:
//   installer-bench extract ARCHIVE FOLDER
//   installer-bench download URL FILE
#include <cstdio>
#include <string>

#include "services/installer/download.h"
#include "services/installer/zip_extract.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: installer-bench extract ARCHIVE FOLDER | download URL FILE\n");
        return 2;
    }
    std::string what = argv[1];
    std::expected<void, std::string> done;
    if (what == "extract") {
        done =
            tarnwick::services::extract_zip(argv[2], argv[3], tarnwick::services::never_cancelled);
    } else if (what == "download") {
        // Progress goes nowhere.
        done = tarnwick::services::download_file(
            "php", argv[2], argv[3], [](std::string_view, const nlohmann::ordered_json&) {},
            tarnwick::services::never_cancelled);
    } else {
        return 2;
    }
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
