#pragma once

#include <string>
#include <vector>

#include "services/database/mysql_client.h"

namespace tarnwick::services {

// The sandboxes on live servers that this process made and could not drop because the server had
// gone, kept until a later verification on the same server (the same host and port, or socket)
// drops them. Only names kept here are ever dropped so: a sandbox of the same form on the server
// may be another verification's, still loading.

// Keeps `sandbox` for the server that `connection` reaches.
void keep_left_sandbox(const ConnectionValues& connection, const std::string& sandbox);

// Takes out the sandboxes kept for the server that `connection` reaches, oldest first; the caller
// keeps again those it still cannot drop.
[[nodiscard]] std::vector<std::string> take_left_sandboxes(const ConnectionValues& connection);

}  // namespace tarnwick::services
