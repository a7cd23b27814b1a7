/*
 * Runs HTTPS GET requests through the lazily loaded libcurl, either collecting the body up to a
 * limit or streaming it into DownloadHandlers. Both entry points fill a Transfer and pass it to
 * perform, which sets up one easy handle and points the header, body and progress callbacks at
 * that Transfer. The header callback skips interim and redirect responses, then checks the final
 * status and calls on_start. The body callback appends or forwards pieces, and the progress
 * callback polls the cancel. A callback that stops the transfer leaves its reason in failure,
 * which perform prefers over libcurl's own error.
 */
#include "services/installer/http.h"

#include <fmt/format.h>

#include <memory>
#include <string_view>

#include "platform/trust.h"
#include "services/installer/curl_library.h"
#include "text/ascii.h"

namespace tarnwick::services {
namespace {

// What the HTTP client answers for a body it cannot take as the document asked for.
const std::string BODY_TOO_LARGE = "error decoding response body";

std::string sending_error(const std::string& url) {
    return fmt::format("error sending request for url ({})", url);
}

// Deleter that hands the easy handle back to the library it came from, so every return from
// perform cleans it up.
struct EasyCloser {
    const CurlLibrary* curl;
    void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};

// One request's state, shared with libcurl's callbacks.
struct Transfer {
    std::string url;
    const DownloadHandlers* handlers = nullptr;  // null: collect the body in `body`
    std::string body;
    std::size_t body_limit = 0;  // for a collected body: the most it may hold
    // Set only for downloads; a collected body is returned whatever the status.
    bool check_status = false;
    bool response_started = false;       // the final response's headers have arrived
    bool location_seen = false;          // in the headers of the response being read
    std::optional<std::string> failure;  // set by a callback that stopped the transfer
    const CurlLibrary* curl = nullptr;
    CURL* handle = nullptr;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    if (transfer.response_started) return length;  // chunked trailers
    // A new status line starts another response, so a Location header seen in an earlier redirect
    // no longer counts.
    if (line.starts_with("HTTP/")) transfer.location_seen = false;
    if (text::starts_with_ignoring_case(line, "location:")) transfer.location_seen = true;
    // Only the end of a response's headers matters.
    if (line != "\r\n" && line != "\n") return length;
    long status = 0;
    transfer.curl->easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    // A redirect's headers end too; the transfer goes on to the next address.
    if (status >= 300 && status < 400 && transfer.location_seen) return length;
    // 100 Continue, 103 Early Hints and the like: the real response follows.
    if (status < 200) return length;
    transfer.response_started = true;
    if (transfer.handlers == nullptr) return length;
    if (transfer.check_status && (status < 200 || status > 299)) {
        transfer.failure = fmt::format("HTTP status {} for url ({})", status, transfer.url);
        // Returning less than the length it was given makes libcurl abort the transfer, with the
        // reason already stored in failure.
        return 0;
    }
    curl_off_t content_length = -1;
    transfer.curl->easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                                &content_length);
    std::optional<std::uint64_t> known;
    // libcurl reports -1 when the length is unknown, so only a non-negative value is passed on.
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
        // The limit is checked before appending, so the body never exceeds body_limit and the
        // subtraction cannot wrap. For example, with a limit of 1000 and 900 bytes held, a
        // 200-byte piece fails.
        if (length > transfer.body_limit - transfer.body.size()) {
            transfer.failure = BODY_TOO_LARGE;
            // CURL_WRITEFUNC_ERROR stops libcurl with a write error, and the reason set above is
            // what perform returns.
            return CURL_WRITEFUNC_ERROR;
        }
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

// libcurl calls this also while no bytes arrive, so a stalled download still sees a cancel; the
// non-zero return aborts the transfer.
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
    // The scheme is checked case-insensitively before libcurl is even loaded, so a non-https
    // address fails without loading it.
    if (!text::starts_with_ignoring_case(transfer.url, "https://"))
        return std::unexpected(sending_error(transfer.url) + ": only https addresses are allowed");
    auto library = curl_library();
    if (!library) return std::unexpected(sending_error(transfer.url) + ": " + library.error());
    const CurlLibrary& api = **library;
    std::unique_ptr<CURL, EasyCloser> handle(api.easy_init(), EasyCloser{&api});
    if (!handle) return std::unexpected(sending_error(transfer.url));
    CURL* curl = handle.get();
    transfer.curl = &api;
    transfer.handle = curl;
    char detail[CURL_ERROR_SIZE] = {};
    std::string trust = platform::trust_file();
    api.easy_setopt(curl, CURLOPT_URL, transfer.url.c_str());
    // Limiting both the first request and any redirects to https makes a redirect elsewhere fail
    // with CURLE_UNSUPPORTED_PROTOCOL, which is mapped below.
    api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // A proxy's answer to CONNECT is not the server's response; without this it reaches the
    // header callback first.
    api.easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    api.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Only the platform's trust file is used; clearing CAPATH keeps a certificate folder out of
    // the check.
    api.easy_setopt(curl, CURLOPT_CAINFO, trust.c_str());
    api.easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    // With a floor of 1 byte per second over stall_seconds, a transfer that receives nothing for
    // that long fails.
    api.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
    api.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Progress callbacks are off by default in libcurl; turning them on is what makes on_progress
    // run.
    api.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    api.easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    CURLcode code = api.easy_perform(curl);
    if (code == CURLE_OK) return {};
    // A callback's own reason comes first, because libcurl's code then only says that a callback
    // stopped the transfer.
    if (transfer.failure) return std::unexpected(*transfer.failure);
    if (code == CURLE_UNSUPPORTED_PROTOCOL)
        return std::unexpected(sending_error(transfer.url) + ": only https addresses are allowed");
    // With no final response yet, the failure happened while connecting or sending, so it gets the
    // plain sending text.
    if (!transfer.response_started) return std::unexpected(sending_error(transfer.url));
    // The error buffer's detail is preferred, with the generic text for the code as the fallback.
    std::string reason =
        detail[0] != '\0' ? std::string(detail) : std::string(api.easy_strerror(code));
    return std::unexpected(
        fmt::format("error reading response body for url ({}): {}", transfer.url, reason));
}

}  // namespace

std::expected<std::string, std::string> http_get_body(const std::string& url,
                                                      std::size_t body_limit, HttpLimits limits) {
    Transfer transfer;
    transfer.url = url;
    transfer.body_limit = body_limit;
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
