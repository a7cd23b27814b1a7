// Names of manual backups: the time text, the label and stem of an attempt, and the paths made
// from them.

/** The time as ISO-8601 UTC with milliseconds, ":" and "." made "-": 2026-12-14T15-07-09-123Z. */
export function timeText(now: Date): string {
  return now.toISOString().replace(/[:.]/g, "-");
}

/**
 * A database name as it may stand in a file or folder name. A name such as "a/../../x" is a
 * valid database name, but must not lead the backup out of its folder; the scheduler makes its
 * stems the same way.
 */
export function safeStem(name: string): string {
  return name.replace(/[/\\:\0]/g, "_");
}

/** The history label and the file stem of an attempt. */
export function labelAndStem(names: readonly string[]): { label: string; stem: string } {
  if (names.length > 1) return { label: `${names.length} Databases`, stem: `batch_${names.length}_dbs` };
  return { label: names[0], stem: safeStem(names[0]) };
}

/**
 * A folder and a name joined by one separator, added even when the folder already ends in one,
 * so the path is exactly what the user's folder setting makes of it.
 */
export function inFolder(folder: string, name: string, separator: string): string {
  return `${folder}${separator}${name}`;
}

/**
 * Whether a raw copy may take this database's folder: the name becomes a path inside the data
 * folder, so it must name one folder there and nothing else (the raw restore's rule).
 */
export function isRawSafeName(name: string): boolean {
  return name !== "" && name !== "." && name !== ".." && !/[/\\:\0]/.test(name);
}
