#pragma once

#include "host/app.h"

namespace tarnwick::commands {

// Task commands over the backup engine. Each reads its arguments, puts its body on the blocking
// pool and answers once.
void list_databases(CommandCall& call, AppHandle& app);  // database.cpp
void list_tables(CommandCall& call, AppHandle& app);     // database.cpp
void run_backup(CommandCall& call, AppHandle& app);      // backup.cpp
void compress_file(CommandCall& call, AppHandle& app);   // backup.cpp
void run_restore(CommandCall& call, AppHandle& app);     // restore.cpp
// The databases a backup file creates or selects of its own, read without loading it.
void list_backup_databases(CommandCall& call, AppHandle& app);  // restore.cpp
void run_raw_backup(CommandCall& call, AppHandle& app);         // restore.cpp
void verify_backup(CommandCall& call, AppHandle& app);          // verify.cpp

// The local database and web servers, listening or installed as services; blocking pool.
void detect_services(CommandCall& call, AppHandle& app);  // database.cpp

}  // namespace tarnwick::commands
