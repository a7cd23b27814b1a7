// The compression service and the restore's decoder alone, for bench/compress.sh:
//   tarnwick-gzip-bench compress [--no-sync] SOURCE DEST
//   tarnwick-gzip-bench gunzip SOURCE DEST
// "--no-sync" leaves out only the destination's fdatasync, so that the benchmark can show what the
// sync costs beside tools that do not sync; the program itself always syncs.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_handle.h"
#include "platform/system_error.h"
#include "services/database/gunzip.h"
#include "services/database/gzip.h"

namespace {

using tarnwick::platform::FileHandle;

// Lets gzip_stream read straight from a FileHandle; it holds a reference, so the handle, owned by
// the Ends in compress_unsynced, must outlive it.
class FileSource final : public tarnwick::services::ByteSource {
  public:
    explicit FileSource(FileHandle& file) : file_(file) {}
    std::expected<std::size_t, int> read(std::span<unsigned char> buffer) override {
        return file_.read(buffer);
    }

  private:
    FileHandle& file_;
};

// The sink for the --no-sync form: finish only closes the destination, with no sync before it, so
// the measured time leaves that cost out. Like FileSource, it borrows the handle.
class UnsyncedSink final : public tarnwick::services::ByteSink {
  public:
    explicit UnsyncedSink(FileHandle& file) : file_(file) {}
    std::expected<std::size_t, int> write(std::span<const unsigned char> data) override {
        return file_.write(data);
    }
    std::expected<void, int> finish() override { return file_.close(); }

  private:
    FileHandle& file_;
};

// Owns both handles once open_ends returns; the reader, the writer and gunzip_stream all borrow
// from it.
struct Ends {
    FileHandle source;
    FileHandle destination;
};

// The source to read and the destination, created or emptied.
std::expected<Ends, std::string> open_ends(const char* source_path, const char* destination_path) {
    using tarnwick::platform::system_error_text;
    auto source = FileHandle::open_for_reading(source_path);
    if (!source) return std::unexpected(system_error_text(source.error()));
    // Created with mode 0600; the truncate after it makes an existing destination start empty, so
    // a shorter output leaves none of the old bytes behind it. If this open fails, the source
    // handle already opened is dropped on return.
    auto destination = FileHandle::open_for_writing(destination_path, 0600);
    if (!destination) return std::unexpected(system_error_text(destination.error()));
    if (auto emptied = destination->truncate(); !emptied)
        return std::unexpected(system_error_text(emptied.error()));
    return Ends{std::move(*source), std::move(*destination)};
}

std::expected<void, std::string> compress_unsynced(const char* source_path,
                                                   const char* destination_path) {
    auto ends = open_ends(source_path, destination_path);
    if (!ends) return std::unexpected(ends.error());
    FileSource reader(ends->source);
    UnsyncedSink writer(ends->destination);
    return tarnwick::services::gzip_stream(reader, writer);
}

std::expected<void, std::string> gunzip(const char* source_path, const char* destination_path) {
    auto ends = open_ends(source_path, destination_path);
    if (!ends) return std::unexpected(ends.error());
    auto done = tarnwick::services::gunzip_stream(ends->source, ends->destination);
    if (!done) return done;
    // The close is checked on its own, so a destination that fails to close is reported as a
    // failure even after the decoder succeeded.
    if (auto closed = ends->destination.close(); !closed)
        return std::unexpected(tarnwick::platform::system_error_text(closed.error()));
    return {};
}

int usage() {
    std::fprintf(stderr,
                 "usage: tarnwick-gzip-bench compress [--no-sync] SOURCE DEST\n"
                 "       tarnwick-gzip-bench gunzip SOURCE DEST\n");
    // Exit code 2 marks wrong usage, apart from 1 for a failed operation.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    std::string what = argv[1];
    std::expected<void, std::string> done;
    // The --no-sync form needs exactly five arguments with the switch in second place; with four,
    // the two arguments after "compress" are taken as SOURCE and DEST for gzip_file.
    if (what == "compress" && argc == 5 && std::strcmp(argv[2], "--no-sync") == 0) {
        done = compress_unsynced(argv[3], argv[4]);
    } else if (what == "compress" && argc == 4) {
        done = tarnwick::services::gzip_file(argv[2], argv[3]);
    } else if (what == "gunzip" && argc == 4) {
        done = gunzip(argv[2], argv[3]);
    } else {
        return usage();
    }
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
