const UNITS = ["Bytes", "KB", "MB", "GB", "TB"] as const;

/**
 * A byte count as a short text ("1.5 KB"). Counts of 1024^5 and more stay in TB, so a
 * petabyte reads "1024 TB" rather than a unit the rest of the page never shows.
 */
export function formatBytes(bytes: number, decimals = 2): string {
  if (bytes === 0) return "0 Bytes";
  // Compared with whole powers of 1024, so no rounding of a logarithm can move a count across a unit.
  let unit = 0;
  while (unit < UNITS.length - 1 && bytes >= 1024 ** (unit + 1)) unit++;
  const places = decimals < 0 ? 0 : decimals;
  return `${parseFloat((bytes / 1024 ** unit).toFixed(places))} ${UNITS[unit]}`;
}
