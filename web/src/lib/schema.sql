-- The local store's tables (backups.db), as the pages create them at every start. The pages read
-- this file (lib/db.ts), and so does everything else that lays out a store: the native tests, the
-- browser and desktop suites, the benchmarks. Statements end with ";"; the pages run each with
-- its runs of white space made single spaces, so a store's recorded layout is the same however
-- this file is wrapped.

CREATE TABLE IF NOT EXISTS backups (id INTEGER PRIMARY KEY AUTOINCREMENT, database_name TEXT NOT NULL,
    databases TEXT, backup_type TEXT, timestamp TEXT NOT NULL, file_size INTEGER NOT NULL, status TEXT NOT NULL,
    file_path TEXT NOT NULL, trigger_type TEXT DEFAULT 'manual', checksum TEXT, is_verified INTEGER DEFAULT 0,
    verification_message TEXT);

CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT);

CREATE TABLE IF NOT EXISTS schedules (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
    databases TEXT NOT NULL, frequency TEXT NOT NULL, time TEXT NOT NULL, day_of_week INTEGER,
    day_of_month INTEGER, backup_type TEXT DEFAULT 'sql', is_active INTEGER DEFAULT 1, last_run TEXT);
