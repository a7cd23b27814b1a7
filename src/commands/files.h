#pragma once

#include "host/app.h"

namespace tarnwick::commands {

// Commands over backup files and the database server's data folder. get_file_size and
// validate_backup_file run as tasks and answer from the blocking pool; the others answer before
// returning.

// "path": text. The bytes the backup at `path` takes (a folder's files totalled), or the system's
// text.
void get_file_size(CommandCall& call, AppHandle& app);

// "filePath": text. True when the file holds a dump's marker; otherwise the invalid-format text,
// or the not-found text when the file cannot be read.
void validate_backup_file(CommandCall& call, AppHandle& app);

// "path": text. Removes that file (never a folder) and answers null, or the system's text.
void delete_file(CommandCall& call, AppHandle& app);

// The database server's data folder, or null when none was found. Never fails.
void detect_xampp_data_path(CommandCall& call, AppHandle& app);

}  // namespace tarnwick::commands
