/*
 * Hands out the engine's database dump and gzip functions as the scheduler's default services.
 */
#include "services/scheduler/environment.h"

#include "services/database/dump.h"
#include "services/database/gzip.h"

namespace tarnwick::services {

DumpService engine_dump() { return backup_databases; }
CompressService engine_compress() { return gzip_file; }

}  // namespace tarnwick::services
