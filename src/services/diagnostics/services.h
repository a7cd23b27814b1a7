#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::services {

// A database or web server found listening on a well-known port ("Running") or only installed as
// a service ("Detected").
struct DetectedService {
    std::string name;
    std::string status;
    std::uint16_t port = 0;
    std::string service_type;  // "mysql" or "apache"
};

void to_json(nlohmann::ordered_json& json, const DetectedService& service);

// Probes 3306, 3307, 3308, 80, 8080 and 443 for their owners, then the service list of
// "sc query". Blocks while up to thirteen programs run one after another; never fails.
[[nodiscard]] std::expected<std::vector<DetectedService>, std::string> detect_services_task();

}  // namespace tarnwick::services
