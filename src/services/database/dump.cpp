#include "services/database/dump.h"

#include <fmt/format.h>

#include "platform/files.h"
#include "services/database/partial_file.h"
#include "services/database/tool_failure.h"

namespace tarnwick::services {

std::vector<std::string> dump_arguments(const std::vector<std::string>& databases,
                                        const std::string& result_path) {
    std::vector<std::string> args;
    if (databases.size() >= 2) args.push_back("--databases");
    // Without these the tool leaves out procedures, functions and events, and a restore would
    // lose them without a word; triggers are the tool's default, named so no option file turns
    // them off.
    args.insert(args.end(), {"--routines", "--events", "--triggers"});
    args.insert(args.end(), {"--result-file", result_path, "--"});
    args.insert(args.end(), databases.begin(), databases.end());
    return args;
}

std::expected<std::string, std::string> backup_databases(const ConnectionValues& connection,
                                                         const std::vector<std::string>& databases,
                                                         const std::string& result_path) {
    // Without a name the tool would answer its usage text; no caller sends an empty list.
    if (databases.empty())
        return std::unexpected(std::string("No database was chosen for the backup."));
    // The tool writes under a name that never passes for a backup, so a dump cut short by a
    // failure or a kill is never taken for a whole one; the name is given only once it is
    // complete. Made here first, the file is the user's alone from its first byte (the tool
    // would create it with the umask's permissions). A path that cannot be prepared is left to
    // the tool, whose own text then says why.
    const std::string part_path = partial_file_path(result_path);
    (void)platform::prepare_private_file(part_path);
    auto dumped = run_mysql("mysqldump", connection, dump_arguments(databases, part_path));
    std::expected<void, std::string> done;
    if (!dumped) {
        done = std::unexpected(dumped.error());
    } else if (dumped->exit_code != 0) {
        // The tool names the file it was given; the user knows it by the backup's name.
        std::string text = tool_failure_text(*dumped);
        for (auto at = text.find(part_path); at != std::string::npos;
             at = text.find(part_path, at + result_path.size()))
            text.replace(at, part_path.size(), result_path);
        done = std::unexpected(std::move(text));
    } else {
        done = platform::rename_over(part_path, result_path);
    }
    if (!done) {
        platform::remove_file_quietly(part_path);
        return std::unexpected(done.error());
    }
    if (databases.size() == 1)
        return fmt::format("Backup of {} completed successfully.", databases.front());
    return fmt::format("Backup of {} databases completed successfully.", databases.size());
}

}  // namespace tarnwick::services
