import { Database, type SqlValue } from "../platform/sql";
import { STORE_MOVED, storeFailed, storeWorked, type StoreUse } from "./storeHealth";
import SCHEMA from "./schema.sql?raw";

export interface BackupRecord {
  id?: number;
  database_name: string;
  databases?: string | null;
  backup_type?: string | null;
  timestamp: string;
  file_size: number;
  status: string;
  file_path: string;
  trigger_type?: string | null;
  checksum?: string | null;
  is_verified?: boolean;
  verification_message?: string | null;
}

export interface ScheduleRecord {
  id?: number;
  name: string;
  databases: string;
  frequency: string;
  time: string;
  day_of_week?: number | null;
  day_of_month?: number | null;
  backup_type?: string | null;
  is_active: boolean;
  last_run?: string | null;
}

export const DEFAULT_MYSQL_DATA_PATH = "C:\\ProgramData\\MySQL\\MySQL Server 8.0\\Data";

/** The default settings rows, in the order a new store receives them. */
export const DEFAULT_SETTINGS: readonly (readonly [string, string])[] = [
  ["host", "localhost"],
  ["port", "3306"],
  ["user", "root"],
  ["password", ""],
  ["backup_path", ""],
  ["compress_backups", "false"],
  ["run_on_startup", "false"],
  ["minimize_to_tray", "true"],
  ["start_minimized", "false"],
  ["auto_verify", "false"],
  ["window_size_mode", "suitable"],
  ["mysql_data_path", DEFAULT_MYSQL_DATA_PATH],
];

// The tables, from the one file that every store's layout is read from.
const TABLES = new Map(
  SCHEMA.replace(/--[^\n]*/g, "")
    .split(";")
    .map((statement) => statement.replace(/\s+/g, " ").trim())
    .filter(Boolean)
    .map((statement) => [/^CREATE TABLE IF NOT EXISTS (\w+)/.exec(statement)![1], statement]),
);
const CREATE_BACKUPS = TABLES.get("backups")!;
const CREATE_SETTINGS = TABLES.get("settings")!;
const CREATE_SCHEDULES = TABLES.get("schedules")!;

const MIGRATIONS = [
  "ALTER TABLE backups ADD COLUMN databases TEXT",
  "ALTER TABLE backups ADD COLUMN backup_type TEXT",
  "ALTER TABLE backups ADD COLUMN trigger_type TEXT DEFAULT 'manual'",
  "ALTER TABLE backups ADD COLUMN checksum TEXT",
  "ALTER TABLE backups ADD COLUMN is_verified INTEGER DEFAULT 0",
  "ALTER TABLE backups ADD COLUMN verification_message TEXT",
  "ALTER TABLE schedules ADD COLUMN backup_type TEXT DEFAULT 'sql'",
];

/** Keys that older stores may lack, with the rows that each brings along, in order. */
const UPGRADE_SEEDS: readonly (readonly [string, readonly string[]])[] = [
  ["mysql_data_path", ["mysql_data_path"]],
  ["run_on_startup", ["run_on_startup", "minimize_to_tray", "start_minimized"]],
  ["auto_verify", ["auto_verify"]],
  ["window_size_mode", ["window_size_mode"]],
];

function defaultValue(key: string): string {
  return DEFAULT_SETTINGS.find(([k]) => k === key)![1];
}

// The other window may be seeding the same file at this moment. One statement per group of
// rows keeps each group whole and in order for whoever looks next, and OR IGNORE lets the
// second window's insert leave the first one's rows alone instead of failing its start.
function seed(db: Database, keys: readonly string[]) {
  const rows = keys.map((key) => `('${key}', '${defaultValue(key)}')`).join(", ");
  return db.execute(`INSERT OR IGNORE INTO settings (key, value) VALUES ${rows}`);
}

function isDuplicateColumn(error: unknown): boolean {
  return String(error).toLowerCase().includes("duplicate column name");
}

/** Why changes cannot be stored, as the layout says it. */
export const READ_ONLY_REASON = "the file or its folder is read-only";

async function prepare(): Promise<Database> {
  const db = await Database.load("sqlite:backups.db");
  // The bridge opens a store it cannot write for reading only: its history is shown as it is,
  // and its layout, which needs writes, is left as it was.
  const [mode] = await db.select<{ query_only?: unknown }>("PRAGMA query_only");
  if (mode?.query_only === 1) {
    storeFailed("write", READ_ONLY_REASON);
    return db;
  }
  storeWorked("write");
  await db.execute(CREATE_BACKUPS);
  await db.execute(CREATE_SETTINGS);

  const rows = await db.select("SELECT * FROM settings");
  if (rows.length === 0) await seed(db, DEFAULT_SETTINGS.map(([key]) => key));
  for (const [probe, keys] of UPGRADE_SEEDS) {
    const found = await db.select(`SELECT * FROM settings WHERE key = '${probe}'`);
    if (found.length === 0) await seed(db, keys);
  }

  await db.execute(CREATE_SCHEDULES);
  // A store that already has a column rejects its migration as a duplicate; anything else
  // (a locked or full database) must fail the start rather than leave the layout half done.
  for (const migration of MIGRATIONS) {
    try {
      await db.execute(migration);
    } catch (error) {
      if (!isDuplicateColumn(error)) throw error;
    }
  }
  return db;
}

let prepared: Promise<Database> | undefined;

/** The page's one prepared handle; a failed preparation is tried again by the next caller. */
export function getDb(): Promise<Database> {
  if (!prepared) {
    prepared = prepare();
    prepared.then(
      () => storeWorked("open"),
      (error) => {
        prepared = undefined;
        storeFailed("open", error);
      },
    );
  }
  return prepared;
}

/** A read of one table, its failure (or its success after one) told to the layout. */
async function reading<T>(use: StoreUse, read: Promise<T>): Promise<T> {
  try {
    const rows = await read;
    storeWorked(use);
    return rows;
  } catch (error) {
    storeFailed(use, error);
    throw error;
  }
}

/** A write whose failure tells the layout when the store was deleted or replaced while open. */
async function writing<T>(write: Promise<T>): Promise<T> {
  try {
    return await write;
  } catch (error) {
    if (String(error).includes(STORE_MOVED)) storeFailed("open", error);
    throw error;
  }
}

/** Only for tests that prepare several stores in one page. */
export function forgetDbForTests() {
  prepared = undefined;
}

const orNull = (value: string | null | undefined): string | null => (value ? value : null);

/** Whether a statement failed on another connection's lock held past the bridge's wait. */
export function isLockFailure(error: unknown): boolean {
  const code = /\(SQLite error (\d+)\)/.exec(String(error));
  // SQLITE_BUSY and SQLITE_LOCKED, with their extended codes.
  return code !== null && [5, 6].includes(Number(code[1]) & 0xff);
}

/**
 * Tries of a history row in all: each waits the bridge's 5 s for a lock, so a row outlasts a lock
 * of about 30 s. A statement that failed on a lock changed nothing, so trying it again is safe.
 */
export const ROW_LOCK_TRIES = 6;

/** Writes one history row and answers its id, read on the same connection as the insert. */
export async function addBackup(record: BackupRecord): Promise<number> {
  for (let tried = 1; ; tried++) {
    try {
      return await insertBackup(record);
    } catch (error) {
      if (!isLockFailure(error) || tried >= ROW_LOCK_TRIES) throw error;
      console.warn(`The history row met another program's lock (try ${tried} of ${ROW_LOCK_TRIES}), trying again:`, error);
    }
  }
}

async function insertBackup(record: BackupRecord): Promise<number> {
  const db = await getDb();
  const { lastInsertId } = await writing(db.execute(
    "INSERT INTO backups (database_name, databases, backup_type, timestamp, file_size, status, file_path, " +
      "trigger_type, checksum, is_verified, verification_message) " +
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
    [
      record.database_name,
      orNull(record.databases),
      record.backup_type || "sql",
      record.timestamp,
      record.file_size,
      record.status,
      record.file_path,
      record.trigger_type || "manual",
      orNull(record.checksum),
      record.is_verified ? 1 : 0,
      orNull(record.verification_message),
    ],
  ));
  return lastInsertId;
}

export async function setVerification(id: number, success: boolean, message: string): Promise<void> {
  const db = await getDb();
  await writing(
    db.execute("UPDATE backups SET is_verified = $1, verification_message = $2 WHERE id = $3", [success ? 1 : 0, message, id]),
  );
}

export async function getBackups(): Promise<BackupRecord[]> {
  const db = await getDb();
  const rows = await reading("backups", db.select<Record<string, unknown>>("SELECT * FROM backups ORDER BY id DESC"));
  return rows.map((row) => ({ ...row, is_verified: row.is_verified === 1 }) as BackupRecord);
}

export async function deleteBackup(id: number): Promise<void> {
  const db = await getDb();
  await writing(db.execute("DELETE FROM backups WHERE id = $1", [id]));
}

function scheduleValues(s: ScheduleRecord): SqlValue[] {
  return [
    s.name,
    s.databases,
    s.frequency,
    s.time,
    s.day_of_week ?? null,
    s.day_of_month ?? null,
    s.backup_type ?? null,
    s.is_active ? 1 : 0,
  ];
}

export async function addSchedule(schedule: ScheduleRecord): Promise<void> {
  const db = await getDb();
  await writing(
    db.execute(
      "INSERT INTO schedules (name, databases, frequency, time, day_of_week, day_of_month, backup_type, is_active) " +
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
      scheduleValues(schedule),
    ),
  );
}

export async function getSchedules(): Promise<ScheduleRecord[]> {
  const db = await getDb();
  const rows = await reading("schedules", db.select<Record<string, unknown>>("SELECT * FROM schedules"));
  return rows.map((row) => ({ ...row, is_active: row.is_active === 1 }) as ScheduleRecord);
}

export async function updateSchedule(schedule: ScheduleRecord & { id: number }): Promise<void> {
  const db = await getDb();
  await writing(
    db.execute(
      "UPDATE schedules SET name = $1, databases = $2, frequency = $3, time = $4, day_of_week = $5, " +
        "day_of_month = $6, backup_type = $7, is_active = $8 WHERE id = $9",
      [...scheduleValues(schedule), schedule.id],
    ),
  );
}

export async function deleteSchedule(id: number): Promise<void> {
  const db = await getDb();
  await writing(db.execute("DELETE FROM schedules WHERE id = $1", [id]));
}

function isActive(value: unknown): boolean {
  return value === 1 || value === "1" || value === true || String(value).toLowerCase() === "true";
}

export async function getActiveSchedulesCount(): Promise<number> {
  try {
    const db = await getDb();
    const rows = await db.select<{ is_active: unknown }>("SELECT is_active FROM schedules");
    if (!Array.isArray(rows)) return 0;
    return rows.filter((row) => isActive(row.is_active)).length;
  } catch (error) {
    console.error("Error getting active schedules count:", error);
    // The sidebar asks every few seconds: the first to find the store deleted while open.
    if (String(error).includes(STORE_MOVED)) storeFailed("open", error);
    return 0;
  }
}
