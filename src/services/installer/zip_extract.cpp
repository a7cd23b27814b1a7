#include "services/installer/zip_extract.h"

#include <lzma.h>
#include <unarr.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/system_error.h"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;
using Result = std::expected<void, std::string>;

constexpr std::size_t PIECE = 8 * 1024;
// Decoded data goes to a file in writes of up to this size.
constexpr std::size_t WRITE_BUFFER = 256 * 1024;
// Zstandard's method number; libzip 1.7 has no name for it.
constexpr zip_int32_t ZSTD_METHOD = 93;
const std::string PASSWORD_REQUIRED = "unsupported Zip archive: Password required to decrypt file";
const std::string METHOD_NOT_SUPPORTED =
    "unsupported Zip archive: Compression method not supported";
const std::string INVALID_CHECKSUM = "Invalid checksum";

std::string system_text(int error) { return platform::system_error_text(error); }

// libzip's failure as the reader's text: system failures as "i/o error", a damaged archive as
// "invalid Zip archive", and the two refusals with the texts the installer's callers know.
std::string reader_text(const zip_error_t* error, std::string_view corrupt_data_text) {
    switch (zip_error_code_zip(error)) {
        case ZIP_ER_CRC:
            return INVALID_CHECKSUM;
        case ZIP_ER_COMPNOTSUPP:
            return METHOD_NOT_SUPPORTED;
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            return PASSWORD_REQUIRED;
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA:
            return std::string(corrupt_data_text);
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_OPEN:
        case ZIP_ER_CLOSE:
            return "i/o error: " + system_text(zip_error_code_system(error));
        default: {
            zip_error_t copy;
            zip_error_init_with_code(&copy, zip_error_code_zip(error));
            std::string text = "invalid Zip archive: " + std::string(zip_error_strerror(&copy));
            zip_error_fini(&copy);
            return text;
        }
    }
}

std::string reader_text_for_code(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = reader_text(&error, "invalid Zip archive: corrupt data");
    zip_error_fini(&error);
    return text;
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct MemberCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

// One member's decompressed bytes, piece by piece; 0 at the end.
class MemberData {
  public:
    virtual ~MemberData() = default;
    [[nodiscard]] virtual std::expected<std::size_t, std::string> read(unsigned char* out,
                                                                       std::size_t size) = 0;
};

// Stored, deflate and bzip2: libzip decodes them itself.
class DecodedByLibzip final : public MemberData {
  public:
    DecodedByLibzip(Member member, std::string corrupt_text)
        : member_(std::move(member)), corrupt_text_(std::move(corrupt_text)) {}
    std::expected<std::size_t, std::string> read(unsigned char* out, std::size_t size) override {
        zip_int64_t got = zip_fread(member_.get(), out, size);
        if (got < 0)
            return std::unexpected(reader_text(zip_file_get_error(member_.get()), corrupt_text_));
        return static_cast<std::size_t>(got);
    }

  private:
    Member member_;
    std::string corrupt_text_;
};

// The member's compressed bytes as the archive holds them, for the decoders libzip lacks.
class RawBytes {
  public:
    explicit RawBytes(Member member) : member_(std::move(member)) {}
    // Fills up to `size` bytes; fewer only at the end.
    std::expected<std::size_t, std::string> read(unsigned char* out, std::size_t size) {
        std::size_t filled = 0;
        while (filled < size) {
            zip_int64_t got = zip_fread(member_.get(), out + filled, size - filled);
            if (got < 0)
                return std::unexpected(
                    reader_text(zip_file_get_error(member_.get()), "corrupt data"));
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        return filled;
    }

  private:
    Member member_;
};

// XZ members (a whole .xz stream) and LZMA members (a raw LZMA1 stream behind a small header).
class DecodedByLzma final : public MemberData {
  public:
    static std::expected<std::unique_ptr<MemberData>, std::string> xz(Member member) {
        auto data = std::unique_ptr<DecodedByLzma>(
            new DecodedByLzma(std::move(member), "corrupt xz stream"));
        if (lzma_stream_decoder(&data->stream_, UINT64_MAX, 0) != LZMA_OK)
            return std::unexpected(std::string("corrupt xz stream"));
        return std::unique_ptr<MemberData>(std::move(data));
    }

    // The member data starts with the LZMA SDK's version (2 bytes) and the size of the
    // properties (2 bytes, always 5), then the 5 property bytes and the raw LZMA1 stream. The
    // directory gives the size; 7-Zip ends its streams with an end marker as well, which the
    // extended LZMA1 decoder accepts beside a known size.
    static std::expected<std::unique_ptr<MemberData>, std::string> lzma(Member member,
                                                                        std::uint64_t size) {
        auto data = std::unique_ptr<DecodedByLzma>(
            new DecodedByLzma(std::move(member), "corrupt lzma stream"));
        std::array<unsigned char, 9> head{};
        auto got = data->raw_.read(head.data(), head.size());
        if (!got) return std::unexpected(got.error());
        if (*got != head.size() || head[2] != 5 || head[3] != 0)
            return std::unexpected(std::string("corrupt lzma stream"));
        lzma_filter filters[2] = {{.id = LZMA_FILTER_LZMA1EXT, .options = nullptr},
                                  {.id = LZMA_VLI_UNKNOWN, .options = nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, head.data() + 4, 5) != LZMA_OK)
            return std::unexpected(std::string("corrupt lzma stream"));
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        options->ext_size_low = static_cast<std::uint32_t>(size);
        options->ext_size_high = static_cast<std::uint32_t>(size >> 32);
        lzma_ret ret = lzma_raw_decoder(&data->stream_, filters);
        std::free(filters[0].options);
        if (ret != LZMA_OK) return std::unexpected(std::string("corrupt lzma stream"));
        return std::unique_ptr<MemberData>(std::move(data));
    }

    ~DecodedByLzma() override { lzma_end(&stream_); }

    std::expected<std::size_t, std::string> read(unsigned char* out, std::size_t size) override {
        if (ended_) return 0;
        stream_.next_out = out;
        stream_.avail_out = size;
        while (stream_.avail_out == size) {
            if (stream_.avail_in == 0 && !input_ended_) {
                auto got = raw_.read(input_.data(), input_.size());
                if (!got) return std::unexpected(got.error());
                input_ended_ = *got < input_.size();
                stream_.next_in = input_.data();
                stream_.avail_in = *got;
            }
            lzma_ret ret =
                lzma_code(&stream_, input_ended_ && stream_.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
            if (ret == LZMA_STREAM_END) {
                ended_ = true;
                break;
            }
            if (ret != LZMA_OK) return std::unexpected(corrupt_text_);
        }
        return size - stream_.avail_out;
    }

  private:
    DecodedByLzma(Member member, std::string corrupt_text)
        : raw_(std::move(member)), corrupt_text_(std::move(corrupt_text)) {}
    RawBytes raw_;
    std::string corrupt_text_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    std::array<unsigned char, PIECE> input_{};
    bool input_ended_ = false;
    bool ended_ = false;
};

// Zstandard members: one or more frames.
class DecodedByZstd final : public MemberData {
  public:
    explicit DecodedByZstd(Member member)
        : raw_(std::move(member)), stream_(ZSTD_createDStream()) {}
    ~DecodedByZstd() override { ZSTD_freeDStream(stream_); }

    std::expected<std::size_t, std::string> read(unsigned char* out, std::size_t size) override {
        if (stream_ == nullptr) return std::unexpected(std::string("corrupt zstd stream"));
        ZSTD_outBuffer output{out, size, 0};
        while (output.pos == 0) {
            if (in_.pos == in_.size) {
                if (input_ended_) {
                    // Input used up: a frame cut short is damage, a finished one the end.
                    if (frame_open_) return std::unexpected(std::string("corrupt zstd stream"));
                    return 0;
                }
                auto got = raw_.read(input_.data(), input_.size());
                if (!got) return std::unexpected(got.error());
                input_ended_ = *got < input_.size();
                in_ = {input_.data(), *got, 0};
                if (*got == 0) continue;
            }
            std::size_t hint = ZSTD_decompressStream(stream_, &output, &in_);
            if (ZSTD_isError(hint)) return std::unexpected(std::string("corrupt zstd stream"));
            frame_open_ = hint != 0;
        }
        return output.pos;
    }

  private:
    RawBytes raw_;
    ZSTD_DStream* stream_;
    std::array<unsigned char, PIECE> input_{};
    ZSTD_inBuffer in_{nullptr, 0, 0};
    bool input_ended_ = false;
    bool frame_open_ = false;
};

struct UnarrStreamCloser {
    void operator()(ar_stream* stream) const { ar_close(stream); }
};
struct UnarrArchiveCloser {
    void operator()(ar_archive* archive) const { ar_close_archive(archive); }
};

// Deflate64, which libzip refuses, through a second reading of the archive by libunarr. libunarr
// skips folder entries and gives no raw names, so it walks in step with libzip's file members,
// and each of its entries must carry the same name and size as the member it stands for.
class Deflate64Walk {
  public:
    explicit Deflate64Walk(const fs::path& archive) : path_(archive) {}

    // Moves to the file member that libzip counts as file number `file_index` (0-based).
    Result seek(std::size_t file_index, const std::string& name, std::uint64_t size) {
        if (!archive_) {
            stream_.reset(ar_open_file(path_.c_str()));
            if (stream_) archive_.reset(ar_open_zip_archive(stream_.get(), false));
            if (!archive_) return std::unexpected(std::string("corrupt deflate64 stream"));
        }
        while (position_ <= static_cast<long long>(file_index)) {
            if (!ar_parse_entry(archive_.get()))
                return std::unexpected(std::string("corrupt deflate64 stream"));
            ++position_;
        }
        if (position_ != static_cast<long long>(file_index) + 1)
            return std::unexpected(std::string("corrupt deflate64 stream"));
        const char* entry_name = ar_entry_get_name(archive_.get());
        if (entry_name == nullptr || name != entry_name ||
            ar_entry_get_size(archive_.get()) != size)
            return std::unexpected(std::string("corrupt deflate64 stream"));
        return {};
    }

    ar_archive* archive() { return archive_.get(); }

  private:
    fs::path path_;
    std::unique_ptr<ar_stream, UnarrStreamCloser> stream_;
    std::unique_ptr<ar_archive, UnarrArchiveCloser> archive_;
    long long position_ = 0;  // entries parsed so far
};

class DecodedByUnarr final : public MemberData {
  public:
    DecodedByUnarr(ar_archive* archive, std::uint64_t size, std::uint32_t expected_crc)
        : archive_(archive), left_(size), expected_crc_(expected_crc) {}
    std::expected<std::size_t, std::string> read(unsigned char* out, std::size_t size) override {
        std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, std::min(size, PIECE)));
        if (piece == 0) return 0;
        if (!ar_entry_uncompress(archive_, out, piece)) {
            // libunarr fails the last piece when its own checksum test fails; tell that apart.
            if (piece == left_ && crc32(crc_, out, static_cast<uInt>(piece)) != expected_crc_)
                return std::unexpected(INVALID_CHECKSUM);
            return std::unexpected(std::string("corrupt deflate64 stream"));
        }
        crc_ = crc32(crc_, out, static_cast<uInt>(piece));
        left_ -= piece;
        return piece;
    }

  private:
    ar_archive* archive_;
    std::uint64_t left_;
    std::uint32_t expected_crc_;
    uLong crc_ = crc32(0, nullptr, 0);
};

// A member name as a path below the target, or none when the member must be skipped: a NUL, a
// root or drive prefix, or ".." parts that climb above the start at any point. Both slashes
// separate parts on every system.
std::optional<fs::path> relative_member_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    fs::path path;
    for (auto part : parts) path /= fs::path(std::string(part));
    return path;
}

// A member's file in the new folder. It is normally new; a name the archive repeats is opened
// again and emptied. (Emptying a fresh file would cost a flush on close on ext4, which treats a
// truncated file as one being replaced.)
std::expected<platform::FileHandle, std::string> create_member_file(const fs::path& output) {
    auto created = platform::FileHandle::create_new(output, 0666);
    if (created) return std::move(*created);
    if (created.error() != EEXIST) return std::unexpected(system_text(created.error()));
    auto file = platform::FileHandle::open_for_writing(output, 0666);
    if (!file) return std::unexpected(system_text(file.error()));
    if (auto emptied = file->truncate(); !emptied)
        return std::unexpected(system_text(emptied.error()));
    return std::move(*file);
}

// Decodes a member into `output` through `buffer`, written whenever it is full, so a small file
// is one write.
Result copy_member(MemberData& data, const fs::path& output, const zip_stat_t& stat,
                   std::span<unsigned char> buffer) {
    auto file = create_member_file(output);
    if (!file) return std::unexpected(file.error());
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t total = 0;
    std::size_t filled = 0;
    bool ended = false;
    while (!ended) {
        while (filled < buffer.size()) {
            auto got = data.read(buffer.data() + filled, buffer.size() - filled);
            if (!got) return std::unexpected(got.error());
            if (*got == 0) {
                ended = true;
                break;
            }
            filled += *got;
        }
        crc = crc32(crc, buffer.data(), static_cast<uInt>(filled));
        total += filled;
        if (auto written = file->write_all(buffer.first(filled)); !written)
            return std::unexpected(system_text(written.error()));
        filled = 0;
    }
    // Every method's data is held to the directory's checksum, also those whose decoder checks
    // nothing itself.
    if (((stat.valid & ZIP_STAT_CRC) && crc != stat.crc) ||
        ((stat.valid & ZIP_STAT_SIZE) && total != stat.size))
        return std::unexpected(INVALID_CHECKSUM);
    return {};
}

std::expected<std::unique_ptr<MemberData>, std::string> open_member(
    zip_t* archive, zip_uint64_t index, const zip_stat_t& stat, Deflate64Walk& deflate64,
    std::size_t file_number, const std::string& utf8_name) {
    // Encryption before the method: an encrypted member of any method needs the password.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        return std::unexpected(PASSWORD_REQUIRED);
    auto open = [&](zip_flags_t flags) -> std::expected<Member, std::string> {
        zip_file_t* member = zip_fopen_index(archive, index, flags);
        if (member == nullptr)
            return std::unexpected(reader_text(zip_get_error(archive), "corrupt data"));
        return Member(member);
    };
    switch (stat.comp_method) {
        case ZIP_CM_STORE:
        case ZIP_CM_DEFLATE:
        case ZIP_CM_BZIP2: {
            auto member = open(0);
            if (!member) return std::unexpected(member.error());
            std::string corrupt = stat.comp_method == ZIP_CM_BZIP2 ? "corrupt bzip2 stream"
                                                                   : "corrupt deflate stream";
            return std::make_unique<DecodedByLibzip>(std::move(*member), corrupt);
        }
        case ZIP_CM_XZ: {
            auto member = open(ZIP_FL_COMPRESSED);
            if (!member) return std::unexpected(member.error());
            return DecodedByLzma::xz(std::move(*member));
        }
        case ZIP_CM_LZMA: {
            auto member = open(ZIP_FL_COMPRESSED);
            if (!member) return std::unexpected(member.error());
            return DecodedByLzma::lzma(std::move(*member), stat.size);
        }
        case ZSTD_METHOD: {
            auto member = open(ZIP_FL_COMPRESSED);
            if (!member) return std::unexpected(member.error());
            return std::make_unique<DecodedByZstd>(std::move(*member));
        }
        case ZIP_CM_DEFLATE64: {
            if (auto at = deflate64.seek(file_number, utf8_name, stat.size); !at)
                return std::unexpected(at.error());
            return std::make_unique<DecodedByUnarr>(deflate64.archive(), stat.size, stat.crc);
        }
        default:
            return std::unexpected(METHOD_NOT_SUPPORTED);
    }
}

// Writes every member into `folder` (new and empty).
Result unpack(zip_t* archive, const fs::path& archive_path, const fs::path& folder,
              const CancelCheck& cancelled) {
    Deflate64Walk deflate64(archive_path);
    std::size_t file_number = 0;  // file members before this one, as libunarr counts entries
    std::vector<unsigned char> buffer(WRITE_BUFFER);
    // Folders made so far: the new folder is ours alone, so one that was made stays.
    std::unordered_set<std::string> made_folders;
    auto make_folder = [&](const fs::path& path) -> Result {
        if (made_folders.contains(path.native())) return {};
        std::error_code error;
        fs::create_directories(path, error);
        if (error) return std::unexpected(system_text(error.value()));
        made_folders.insert(path.native());
        return {};
    };
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (cancelled()) return std::unexpected(std::string("Cancelled"));
        auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0)
            return std::unexpected(reader_text(zip_get_error(archive), "corrupt data"));
        const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        const char* utf8 = zip_get_name(archive, index, 0);
        if (raw == nullptr || utf8 == nullptr)
            return std::unexpected(reader_text(zip_get_error(archive), "corrupt data"));
        std::string raw_name(raw);
        std::string utf8_name(utf8);
        bool folder_member = !raw_name.empty() && raw_name.back() == '/';
        std::size_t this_file = file_number;
        if (!folder_member) ++file_number;

        std::unique_ptr<MemberData> data;
        if (!folder_member) {
            auto opened = open_member(archive, index, stat, deflate64, this_file, utf8_name);
            if (!opened) return std::unexpected(opened.error());
            data = std::move(*opened);
        }
        // The name as the archive's own encoding gives it (UTF-8, or CP437 turned into UTF-8).
        auto relative = relative_member_path(utf8_name);
        if (!relative) continue;
        fs::path output = folder / *relative;
        if (folder_member) {
            if (auto made = make_folder(output); !made) return made;
            continue;
        }
        if (relative->empty()) continue;  // names the folder itself; nothing to write
        if (auto made = make_folder(output.parent_path()); !made) return made;
        if (auto copied = copy_member(*data, output, stat, buffer); !copied) return copied;
    }
    return {};
}

// An archive that wraps everything in one folder ends with that folder's contents directly in
// `folder`. Every failure here is passed over: the entries not moved stay where they are.
void lift_single_folder(const fs::path& folder) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    if (error || entries.size() != 1) return;
    const fs::directory_entry& only = entries.front();
    if (only.is_symlink(error) || !only.is_directory(error)) return;
    std::vector<fs::path> inner;
    for (fs::directory_iterator it(only.path(), error), end; !error && it != end;
         it.increment(error))
        inner.push_back(it->path());
    if (error) return;
    for (const auto& entry : inner) {
        std::error_code ignored;
        fs::rename(entry, folder / entry.filename(), ignored);
    }
    std::error_code ignored;
    fs::remove(only.path(), ignored);
}

// A new folder beside `target`, removed again unless it is released.
class StagingFolder {
  public:
    static std::expected<StagingFolder, std::string> beside(const fs::path& target) {
        fs::path name = ".";
        name += target.filename();
        name += ".new-";
        auto made = platform::create_unique_private_folder(target.parent_path() / name);
        if (!made) return std::unexpected(made.error());
        return StagingFolder(std::move(*made));
    }
    StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    void release() { path_.clear(); }

  private:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// Puts the unpacked folder in the target's place; the old folder goes only once the new one is
// there, and comes back when the new one cannot take its place.
Result swap_into_place(StagingFolder& staged, const fs::path& target) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(target, error);
    if (!fs::exists(status)) {
        fs::rename(staged.path(), target, error);
        if (error) return std::unexpected(system_text(error.value()));
        staged.release();
        return {};
    }
    auto old = StagingFolder::beside(target);
    if (!old) return std::unexpected(old.error());
    // The staging folder is made empty as the name's reservation; a folder may be renamed over an
    // empty folder, a file or link may not.
    if (!fs::is_directory(status)) fs::remove(old->path(), error);
    fs::rename(target, old->path(), error);
    if (error) return std::unexpected(system_text(error.value()));
    fs::rename(staged.path(), target, error);
    if (error) {
        std::string text = system_text(error.value());
        std::error_code ignored;
        fs::rename(old->path(), target, ignored);
        old->release();
        return std::unexpected(text);
    }
    staged.release();
    return {};  // `old` goes with everything in it
}

}  // namespace

Result extract_zip(const fs::path& archive_path, const fs::path& target,
                   const CancelCheck& cancelled) {
    auto file = platform::FileHandle::open_for_reading(archive_path);
    if (!file) return std::unexpected(system_text(file.error()));
    int code = 0;
    zip_t* opened = zip_fdopen(file->native(), ZIP_RDONLY, &code);
    if (opened == nullptr) return std::unexpected(reader_text_for_code(code));
    // libzip has taken the descriptor over with the archive.
    (void)file->release_native();
    Archive archive(opened);

    std::error_code error;
    if (!target.parent_path().empty()) {
        fs::create_directories(target.parent_path(), error);
        if (error) return std::unexpected(system_text(error.value()));
    }
    auto staged = StagingFolder::beside(target);
    if (!staged) return std::unexpected(staged.error());
    if (auto unpacked = unpack(archive.get(), archive_path, staged->path(), cancelled); !unpacked)
        return unpacked;
    lift_single_folder(staged->path());
    return swap_into_place(*staged, target);
}

}  // namespace tarnwick::services
