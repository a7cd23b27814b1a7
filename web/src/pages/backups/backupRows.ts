// What the history page reads from a row, and the names a chosen backup gives.
import type { BackupRecord } from "../../lib/db";

export type Row = BackupRecord & { id: number };

export const isCompressed = (record: BackupRecord) => /\.(gz|zip)$/.test(record.file_path.toLowerCase());
/** A ZIP archive, which the restore cannot read; a ".gz" dump it inflates as it loads. */
export const isZip = (record: BackupRecord) => record.file_path.toLowerCase().endsWith(".zip");
export const isRaw = (record: BackupRecord) => record.backup_type === "raw";

function jsonNames(text: string | null | undefined): string[] | undefined {
  try {
    const parsed: unknown = JSON.parse(text ?? "");
    if (Array.isArray(parsed) && parsed.length > 0) return parsed.map(String);
  } catch {
    // not JSON: a scheduled row's comma list, or nothing
  }
  return undefined;
}

/** The databases a row holds as the detail line shows them. */
export function databaseList(record: BackupRecord): string[] {
  return jsonNames(record.databases) ?? [record.database_name];
}

/**
 * The databases of a row of several: a manual backup's JSON list or a scheduled backup's comma
 * list. Such a row is named by a label ("2 Databases", "multiple_dbs"), not a database; its dump
 * creates and selects each of its databases itself. Undefined for a row of one database.
 */
export function severalDatabases(record: BackupRecord): string[] | undefined {
  const names =
    jsonNames(record.databases) ??
    (record.databases ?? "")
      .split(",")
      .map((piece) => piece.trim())
      .filter((piece) => piece !== "");
  return names.length > 1 ? names : undefined;
}

/** The names a confirmation gives a row's backup: its databases, or its one database. */
export function backupNames(record: BackupRecord): string[] {
  return severalDatabases(record) ?? [record.database_name];
}

export function sameNames(a: readonly string[], b: readonly string[]): boolean {
  const [x, y] = [[...a].sort(), [...b].sort()];
  return x.length === y.length && x.every((name, i) => name === y[i]);
}

export const localDateTime = (timestamp: string) => new Date(timestamp).toLocaleString();

/** The system's text for a missing file or folder, on Linux and on Windows. */
export const notFound = (error: unknown) => /\(os error [23]\)/.test(String(error));

const lastComponent = (path: string) =>
  path
    .split(/[\\/]/)
    .filter((part) => part !== "")
    .pop() ?? "";

/** "shop_2026-12-14T15-07-09-123Z.sql.gz" gives "shop". */
export function targetFromFile(path: string): string {
  return lastComponent(path).split(".")[0].split("_")[0];
}

/** "RAW_shop_2026-12-14T15-07-09-123Z" gives "shop_2026-12-14T15-07-09-123Z". */
export function targetFromFolder(path: string): string {
  return lastComponent(path).replace(/^RAW_/, "");
}

const two = (n: number) => String(n).padStart(2, "0");

export function shortDate(timestamp: string): string {
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return timestamp;
  return `${two(date.getDate())}/${two(date.getMonth() + 1)}/${date.getFullYear()}`;
}

export function healthOf(record: BackupRecord): string {
  if (record.is_verified) return "Verified Healthy";
  if (record.verification_message?.includes("failed")) return "Verification Failed";
  return "Not Verified";
}
