#include "commands/files.h"

#include "commands/answer.h"
#include "commands/args.h"
#include "commands/task.h"
#include "platform/files.h"
#include "services/database/backup_file_check.h"
#include "services/database/backup_size.h"
#include "services/database/data_path.h"

namespace tarnwick::commands {

using nlohmann::ordered_json;

namespace {

constexpr const char* BACKUP_FILE_NOT_FOUND =
    "لم يتم العثور على ملف النسخة الاحتياطية. قد يكون قد تم حذفه أو نقله.";
constexpr const char* BACKUP_FILE_INVALID = "تنسيق ملف النسخة الاحتياطية غير صالح.";

}  // namespace

// Both read what may be gigabytes (every file of a raw copy, a whole dump, or a dump inflated on
// the way), so on the blocking pool: on the main thread the windows would stand still meanwhile.
void get_file_size(CommandCall& call, AppHandle& app) {
    ArgReader args(call);
    auto path = args.read<std::string>("path");
    if (!args.ok()) return call.respond(args.failure());
    answer_from_blocking<std::uint64_t>(app, std::move(call.respond), [path = std::move(path)] {
        return services::backup_size(path);
    });
}

void validate_backup_file(CommandCall& call, AppHandle& app) {
    ArgReader args(call);
    auto path = args.read<std::string>("filePath");
    if (!args.ok()) return call.respond(args.failure());
    answer_from_blocking<bool>(app, std::move(call.respond),
                               [path = std::move(path)]() -> std::expected<bool, std::string> {
                                   switch (services::search_dump_marker(path)) {
                                       case services::DumpMarkerSearch::found:
                                           return true;
                                       case services::DumpMarkerSearch::absent:
                                           return std::unexpected(std::string(BACKUP_FILE_INVALID));
                                       case services::DumpMarkerSearch::unreadable:
                                           break;
                                   }
                                   return std::unexpected(std::string(BACKUP_FILE_NOT_FOUND));
                               });
}

void delete_file(CommandCall& call, AppHandle&) {
    ArgReader args(call);
    auto path = args.read<std::string>("path");
    if (!args.ok()) return call.respond(args.failure());
    // Never a folder, empty or not: a raw backup stays where it is.
    auto removed = platform::remove_file(path);
    if (!removed) return call.respond(std::unexpected(removed.error()));
    call.respond(ordered_json(nullptr));
}

void detect_xampp_data_path(CommandCall& call, AppHandle&) {
    auto found = services::detect_xampp_data_path();
    call.respond(found ? ordered_json(std::move(*found)) : ordered_json(nullptr));
}

}  // namespace tarnwick::commands
