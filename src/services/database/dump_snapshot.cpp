#include "services/database/dump_snapshot.h"

#include "text/ascii.h"
#include "text/decode.h"

namespace tarnwick::services {

bool dump_can_use_snapshot(const ConnectionValues& connection,
                           const std::vector<std::string>& databases) {
    if (databases.empty()) return false;
    for (const auto& database : databases) {
        // One argument, so no name, however it begins, can be read as another option. The
        // dump tool speaks utf8mb4; so does the check, so a name means the same to both.
        auto output = run_mysql("mysql", connection,
                                {"--default-character-set=utf8mb4", "--database=" + database, "-N",
                                 "-B", "-e", std::string(SNAPSHOT_CHECK_STATEMENT)});
        if (!output || output->exit_code != 0 || output->stdout_cut) return false;
        if (text::trim(text::decode_output(output->stdout_bytes)) != "1") return false;
    }
    return true;
}

}  // namespace tarnwick::services
