#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tarnwick::services {

// How long a transfer may receive nothing before it fails. Tests shorten it.
struct HttpLimits {
    long stall_seconds = 60;
};

// GET over HTTPS only (redirects too), checked against the platform's trust file, proxy from the
// environment. The whole body, whatever the status; a body of more than `body_limit` bytes stops
// the transfer there with "error decoding response body".
[[nodiscard]] std::expected<std::string, std::string> http_get_body(const std::string& url,
                                                                    std::size_t body_limit,
                                                                    HttpLimits limits = {});

// What a streamed download hands its caller.
struct DownloadHandlers {
    // Once the final response is known to be good (status 200-299; interim answers below 200 and
    // a proxy's answer to CONNECT are passed over), before any piece: the exact length
    // of the body when the server gave one.
    std::function<std::expected<void, std::string>(std::optional<std::uint64_t> length)> on_start;
    // Each piece as it arrives; a failure ends the transfer with that text.
    std::function<std::expected<void, std::string>(std::span<const unsigned char> piece)> on_piece;
    // Asked while the transfer waits for bytes, so a stall can still be cancelled: when it
    // answers true the transfer ends with "Cancelled".
    std::function<bool()> cancelled;
};

// GET as above, streaming the body into the handlers; a status outside 200-299 fails with
// "HTTP status {} for url ({})".
[[nodiscard]] std::expected<void, std::string> http_download(const std::string& url,
                                                             const DownloadHandlers& handlers,
                                                             HttpLimits limits = {});

}  // namespace tarnwick::services
