// A schedule's choices and the checks on its values, shared by the page and its editor.
import type { ScheduleRecord } from "../../lib/db";

export const FREQUENCIES = [
  { label: "Daily", value: "daily" },
  { label: "Weekly", value: "weekly" },
  { label: "Monthly", value: "monthly" },
] as const;

export const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"] as const;

export const newSchedule = (): ScheduleRecord => ({
  name: "",
  databases: "",
  frequency: "daily",
  time: "02:00",
  day_of_week: null,
  day_of_month: null,
  backup_type: "sql",
  is_active: true,
});

/** The names of a comma-joined list, empty ones left out. */
export const databaseNames = (databases: string | null | undefined): string[] =>
  (databases ?? "").split(",").filter((name) => name !== "");

/** Ticks or unticks one name; the names not touched keep their places, offered or not. */
export function toggleName(databases: string, name: string, ticked: boolean): string {
  const names = databaseNames(databases).filter((n) => n !== name);
  if (ticked) names.push(name);
  return names.join(",");
}

// The scheduler reads the day columns as signed 32-bit integers and one value it cannot read
// stops every schedule, so a day of month that is not one is never stored.
const INT32_MIN = -(2 ** 31);
const INT32_MAX = 2 ** 31 - 1;
export const storableDay = (day: unknown): boolean =>
  day === null || day === undefined || (Number.isInteger(day) && (day as number) >= INT32_MIN && (day as number) <= INT32_MAX);
