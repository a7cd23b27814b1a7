#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace tarnwick::services {

// Moves a local server to another port by rewriting its configuration file: "my.ini", "my.cnf"
// or "httpd.conf" of a Laragon, XAMPP or WampServer installation, the first one found over the
// drives C: to Z:. `service_type` "mysql" or "apache" (exact case); any other finds no file.
// Every whole-number occurrence of the old port becomes the new one; the file is replaced whole,
// never left torn. The file is changed only when it is a regular file of this user (or of the
// administrator) of at most CONFIG_FILE_LIMIT bytes, reached through no link of another user.
// Answers the success text for the user, or the failure text.
[[nodiscard]] std::expected<std::string, std::string> fix_port_conflict(
    const std::string& service_type, std::uint16_t old_port, std::uint16_t new_port);

}  // namespace tarnwick::services
