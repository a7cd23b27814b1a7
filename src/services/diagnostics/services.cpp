/*
 * Finds local database and web servers in two passes. First, each port of each PortGroup is probed
 * for its owner, and an owner whose lowercased name contains one of the group's name parts is
 * reported as Running, with its port remembered. Then the decoded "sc query" listing is searched
 * for each ServiceListTest's names. A hit adds a Detected entry unless that test's port was
 * already reported. If the listing cannot be run, the search ends with what the first pass found.
 */
#include "services/diagnostics/services.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "platform/process.h"
#include "services/diagnostics/port_status.h"
#include "text/ascii.h"
#include "text/decode.h"

namespace tarnwick::services {

void to_json(nlohmann::ordered_json& json, const DetectedService& service) {
    json = nlohmann::ordered_json{
        {"name", service.name},
        {"status", service.status},
        {"port", service.port},
        {"service_type", service.service_type},
    };
}

namespace {

struct PortGroup {
    std::array<std::uint16_t, 3> ports;
    std::optional<std::string_view> unnamed_owner;  // absent: a nameless owner makes no entry
    std::vector<std::string_view> name_parts;
    std::string_view service_type;
};

struct ServiceListTest {
    std::vector<std::string_view> service_names;
    std::uint16_t port;
    std::string_view name;
    std::string_view service_type;
};

// A nameless owner in the MySQL group takes the fallback name "MySQL/MariaDB", whose lowercase
// form contains "mysql" and so passes the name test. The web group has no fallback, so an owner of
// unknown name on 80, 8080 or 443 is skipped.
const std::array<PortGroup, 2> PORT_GROUPS{{
    {{3306, 3307, 3308}, "MySQL/MariaDB", {"mysql", "mariadb"}, "mysql"},
    {{80, 8080, 443}, std::nullopt, {"httpd", "apache", "nginx"}, "apache"},
}};

// Exact bytes and case: "SERVICE_NAME: MySQL" also finds MySQL80, but "mariadb" is not MariaDB.
const std::array<ServiceListTest, 2> SERVICE_LIST_TESTS{{
    {{"SERVICE_NAME: MySQL", "SERVICE_NAME: mariadb", "SERVICE_NAME: laragonmysql"},
     3306,
     "MySQL/MariaDB Service",
     "mysql"},
    {{"SERVICE_NAME: Apache", "SERVICE_NAME: laragonapache"}, 80, "Apache Service", "apache"},
}};

}  // namespace

std::expected<std::vector<DetectedService>, std::string> detect_services_task() {
    std::vector<DetectedService> found;
    std::set<std::uint16_t> reported;
    for (const auto& group : PORT_GROUPS) {
        for (std::uint16_t port : group.ports) {
            auto status = query_port_status(port);
            if (!status.is_in_use) continue;
            if (!status.process_name && !group.unnamed_owner) continue;
            std::string name =
                status.process_name ? *status.process_name : std::string(*group.unnamed_owner);
            // Lowercasing makes the match case-free: "MySQLd.exe" becomes "mysqld.exe", which
            // contains "mysql".
            std::string lower = text::ascii_lower(name);
            bool matches = std::any_of(
                group.name_parts.begin(), group.name_parts.end(),
                [&](std::string_view part) { return lower.find(part) != std::string::npos; });
            if (!matches) continue;
            // The port goes into the name, for example "httpd.exe (8080)", so owners on several
            // ports of a group give separate entries.
            found.push_back({fmt::format("{} ({})", name, port), "Running", port,
                             std::string(group.service_type)});
            reported.insert(port);
        }
    }
    auto listing = platform::run_tool("sc", {"query", "type=", "service", "state=", "all"});
    if (!listing) return found;
    std::string text = text::decode_output(listing->stdout_bytes);
    for (const auto& test : SERVICE_LIST_TESTS) {
        bool listed = std::any_of(
            test.service_names.begin(), test.service_names.end(),
            [&](std::string_view service) { return text.find(service) != std::string::npos; });
        // Only the test's single port is checked, so a MySQL owner found on 3307 leaves 3306
        // unreported, and a listed MySQL service is then added as Detected as well.
        if (!listed || reported.contains(test.port)) continue;
        found.push_back(
            {std::string(test.name), "Detected", test.port, std::string(test.service_type)});
    }
    return found;
}

}  // namespace tarnwick::services
