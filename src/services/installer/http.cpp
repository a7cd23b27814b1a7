#include "services/installer/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "platform/trust.h"

namespace tarnwick::services {
namespace {

std::string sending_error(const std::string& url) {
    return fmt::format("error sending request for url ({})", url);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

struct EasyCloser {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// One request's state, shared with libcurl's callbacks.
struct Transfer {
    std::string url;
    const DownloadHandlers* handlers = nullptr;  // null: collect the body in `body`
    std::string body;
    bool check_status = false;
    bool response_started = false;       // the final response's headers have arrived
    bool location_seen = false;          // in the headers of the response being read
    std::optional<std::string> failure;  // set by a callback that stopped the transfer
    CURL* handle = nullptr;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    if (transfer.response_started) return length;  // chunked trailers
    if (line.starts_with("HTTP/")) transfer.location_seen = false;
    if (starts_with_ignoring_case(line, "location:")) transfer.location_seen = true;
    // Only the end of a response's headers matters.
    if (line != "\r\n" && line != "\n") return length;
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    // A redirect's headers end too; the transfer goes on to the next address.
    if (status >= 300 && status < 400 && transfer.location_seen) return length;
    if (status == 100) return length;
    transfer.response_started = true;
    if (transfer.handlers == nullptr) return length;
    if (transfer.check_status && (status < 200 || status > 299)) {
        transfer.failure = fmt::format("HTTP status {} for url ({})", status, transfer.url);
        return 0;
    }
    curl_off_t content_length = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length);
    std::optional<std::uint64_t> known;
    if (content_length >= 0) known = static_cast<std::uint64_t>(content_length);
    if (auto started = transfer.handlers->on_start(known); !started) {
        transfer.failure = started.error();
        return 0;
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (transfer.handlers == nullptr) {
        transfer.body.append(data, length);
        return length;
    }
    auto piece = std::span(reinterpret_cast<const unsigned char*>(data), length);
    if (auto taken = transfer.handlers->on_piece(piece); !taken) {
        transfer.failure = taken.error();
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.handlers != nullptr && transfer.handlers->cancelled &&
        transfer.handlers->cancelled()) {
        transfer.failure = "Cancelled";
        return 1;
    }
    return 0;
}

std::expected<void, std::string> perform(Transfer& transfer, HttpLimits limits) {
    if (!starts_with_ignoring_case(transfer.url, "https://"))
        return std::unexpected(sending_error(transfer.url) + ": only https addresses are allowed");
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, EasyCloser> handle(curl_easy_init());
    if (!handle) return std::unexpected(sending_error(transfer.url));
    CURL* curl = handle.get();
    transfer.handle = curl;
    char detail[CURL_ERROR_SIZE] = {};
    std::string trust = platform::trust_file();
    curl_easy_setopt(curl, CURLOPT_URL, transfer.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, trust.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) return {};
    if (transfer.failure) return std::unexpected(*transfer.failure);
    if (code == CURLE_UNSUPPORTED_PROTOCOL)
        return std::unexpected(sending_error(transfer.url) + ": only https addresses are allowed");
    if (!transfer.response_started) return std::unexpected(sending_error(transfer.url));
    std::string reason =
        detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
    return std::unexpected(
        fmt::format("error reading response body for url ({}): {}", transfer.url, reason));
}

}  // namespace

std::expected<std::string, std::string> http_get_body(const std::string& url, HttpLimits limits) {
    Transfer transfer;
    transfer.url = url;
    if (auto done = perform(transfer, limits); !done) return std::unexpected(done.error());
    return std::move(transfer.body);
}

std::expected<void, std::string> http_download(const std::string& url,
                                               const DownloadHandlers& handlers,
                                               HttpLimits limits) {
    Transfer transfer;
    transfer.url = url;
    transfer.handlers = &handlers;
    transfer.check_status = true;
    return perform(transfer, limits);
}

}  // namespace tarnwick::services
