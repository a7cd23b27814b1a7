#pragma once

#include <optional>
#include <string>

namespace tarnwick::services {

// The data folder of a local MySQL or MariaDB server (the folder with one sub-folder per
// database, "mysql" among them), as text: first a Laragon installation by its settings file on
// every drive, then the usual folders of XAMPP, Laragon, WampServer and the MySQL installer on
// every drive. Nothing when none is found; every obstacle only makes the search go on.
[[nodiscard]] std::optional<std::string> detect_xampp_data_path();

}  // namespace tarnwick::services
