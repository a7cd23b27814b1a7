/*
 * Streams a URL into a sibling ".part" file through http_download's handlers and renames it onto
 * the destination only after the whole body has arrived and been synced. on_start opens and
 * empties the part file once a good response begins. Each piece is written, counted, handed to
 * writeback every 8 MiB and reported as a percentage when the length is known. Any failure,
 * including a cancel seen before a piece, removes the part file.
 */
#include "services/installer/download.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "platform/file_handle.h"
#include "platform/system_error.h"

namespace tarnwick::services {

namespace fs = std::filesystem;

// 8 × 1024 × 1024 bytes, that is 8 MiB, written between two requests to start writeback.
constexpr std::uint64_t WRITEBACK_STEP = 8 * 1024 * 1024;

void to_json(nlohmann::ordered_json& json, const ProgressPayload& payload) {
    json = nlohmann::ordered_json{{"component", payload.component},
                                  {"progress", payload.progress},
                                  {"status", payload.status}};
}

void emit_install_progress(const EventSink& emit, const ProgressPayload& payload) {
    emit("install-progress", nlohmann::ordered_json(payload));
}

std::expected<void, std::string> download_file(const std::string& component, const std::string& url,
                                               const fs::path& destination, const EventSink& emit,
                                               const CancelCheck& cancelled, HttpLimits limits) {
    fs::path part = destination;
    part += ".part";
    std::optional<platform::FileHandle> file;
    std::uint64_t expected = 0;
    std::uint64_t received = 0;
    std::uint64_t unflushed = 0;  // bytes written since the last start of a writeback
    const std::string status = fmt::format("Downloading {}...", component);

    DownloadHandlers handlers;
    handlers.on_start =
        [&](std::optional<std::uint64_t> length) -> std::expected<void, std::string> {
        // A length of zero stands for an unknown length and turns the progress events off.
        expected = length.value_or(0);
        auto opened = platform::FileHandle::open_for_writing(part, 0644);
        if (!opened) return std::unexpected(platform::system_error_text(opened.error()));
        // Emptying the file means a part file left by an earlier attempt cannot keep bytes beyond
        // the new body.
        if (auto emptied = opened->truncate(); !emptied)
            return std::unexpected(platform::system_error_text(emptied.error()));
        file.emplace(std::move(*opened));
        return {};
    };
    handlers.on_piece =
        [&](std::span<const unsigned char> piece) -> std::expected<void, std::string> {
        if (cancelled()) return std::unexpected(std::string("Cancelled"));
        if (auto written = file->write_all(piece); !written)
            return std::unexpected(platform::system_error_text(written.error()));
        received += piece.size();
        // The file is synced before it is renamed into place: writing it back while the rest
        // arrives leaves that sync little to do.
        unflushed += piece.size();
        if (unflushed >= WRITEBACK_STEP) {
            file->start_writeback();
            unflushed = 0;
        }
        if (expected != 0) {
            // For example, 3 MiB received of 12 MiB gives 25. A body longer than announced would
            // go past 100, and the clamp keeps the cast to std::uint8_t in range.
            double percent = static_cast<double>(received) / static_cast<double>(expected) * 100.0;
            percent = std::clamp(percent, 0.0, 255.0);
            emit_install_progress(emit, {component, static_cast<std::uint8_t>(percent), status});
        }
        return {};
    };
    handlers.cancelled = cancelled;

    auto done = http_download(url, handlers, limits);
    // The part file is synced and closed only after a successful transfer. A failed close turns
    // that success into a failure, so the rename is skipped.
    if (done && file) {
        if (auto closed = file->sync_and_close(); !closed)
            done = std::unexpected(platform::system_error_text(closed.error()));
    }
    // Releases the handle on every path, including failures where sync_and_close never ran, before
    // the file is renamed or removed.
    file.reset();
    std::error_code error;
    if (done) {
        fs::rename(part, destination, error);
        if (error) done = std::unexpected(platform::system_error_text(error.value()));
    }
    // After any failure, whether from the transfer, the close or the rename, the part file is
    // removed, and an error from that removal is ignored.
    if (!done) fs::remove(part, error);
    return done;
}

}  // namespace tarnwick::services
