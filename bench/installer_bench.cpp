// The installer's archive and download services alone, for bench/installer.sh:
//   installer-bench extract ARCHIVE FOLDER
//   installer-bench download URL FILE
#include <cstdio>
#include <string>

#include "runtime/runtime.h"
#include "services/installer/download.h"
#include "services/installer/zip_extract.h"

namespace {

class QuietApp final : public tarnwick::AppHandle {
  public:
    tarnwick::runtime::Runtime& runtime() override { return runtime_; }
    tarnwick::AppSettings& settings() override { return settings_; }

  private:
    tarnwick::runtime::Runtime runtime_{{.workers = 1}};
    tarnwick::AppSettings settings_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: installer-bench extract ARCHIVE FOLDER | download URL FILE\n");
        return 2;
    }
    std::string what = argv[1];
    std::expected<void, std::string> done;
    if (what == "extract") {
        done = tarnwick::services::extract_zip(argv[2], argv[3]);
    } else if (what == "download") {
        QuietApp app;
        done = tarnwick::services::download_file("php", argv[2], argv[3], app);
    } else {
        return 2;
    }
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
