import { ChevronDown, ChevronRight, Pencil, Plus, RefreshCw, Trash2 } from "lucide-react";
import { Fragment, useCallback, useEffect, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { Button } from "../components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "../components/ui/card";
import { Checkbox } from "../components/ui/checkbox";
import { cn } from "../components/ui/cn";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { Input } from "../components/ui/input";
import { Label } from "../components/ui/label";
import { EmptyTableRow, OpeningTableHead } from "../components/ui/table-parts";
import { Switch } from "../components/ui/switch";
import { addSchedule, deleteSchedule, getSchedules, updateSchedule, type ScheduleRecord } from "../lib/db";
import { listDatabases, storedConnection } from "../platform/commands";
import { useSettingsStore } from "../store/settings";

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

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

// The scheduler reads the day columns as signed 32-bit integers and one value it cannot read
// stops every schedule, so a day of month that is not one is never stored.
const INT32_MIN = -(2 ** 31);
const INT32_MAX = 2 ** 31 - 1;
export const storableDay = (day: unknown): boolean =>
  day === null || day === undefined || (Number.isInteger(day) && (day as number) >= INT32_MIN && (day as number) <= INT32_MAX);

/** The value of the Day of Month field: an emptied field is 0, something not a number NaN. */
function typedDay(input: HTMLInputElement): number {
  if (input.validity?.badInput) return Number.NaN;
  return input.value === "" ? 0 : Number(input.value);
}

function Field({ label, htmlFor, children }: { label: ReactNode; htmlFor?: string; children: ReactNode }) {
  return (
    <div className="grid gap-2">
      <Label htmlFor={htmlFor}>{label}</Label>
      {children}
    </div>
  );
}

const SELECT_CLASS =
  "flex h-10 w-full rounded-md border border-input bg-background px-3 py-2 text-sm focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring";

/** A choice list whose placeholder shows until a choice is made and cannot be chosen back. */
function ChoiceList(props: {
  id: string;
  placeholder: string;
  value: string;
  choices: readonly { label: string; value: string }[];
  onChange(value: string): void;
}) {
  return (
    <select id={props.id} className={SELECT_CLASS} value={props.value} onChange={(e) => props.onChange(e.target.value)}>
      <option value="" disabled hidden>
        {props.placeholder}
      </option>
      {props.choices.map((choice) => (
        <option key={choice.value} value={choice.value}>
          {choice.label}
        </option>
      ))}
    </select>
  );
}

function ScheduleEditor(props: {
  open: boolean;
  schedule: ScheduleRecord;
  offered: string[];
  loading: boolean;
  onChange(schedule: ScheduleRecord): void;
  onRefresh(): void;
  onSave(): void;
  onClose(): void;
}) {
  const { schedule: s, onChange } = props;
  const ticked = databaseNames(s.databases);
  const weekday = s.day_of_week !== null && s.day_of_week !== undefined && WEEKDAYS[s.day_of_week] ? String(s.day_of_week) : "";
  const frequency = FREQUENCIES.some((f) => f.value === s.frequency) ? s.frequency : "";

  return (
    <Dialog open={props.open} onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent aria-describedby={undefined} data-testid="schedule-editor">
        <DialogHeader>
          <DialogTitle>{s.id !== undefined ? "Edit Schedule" : "Add Schedule"}</DialogTitle>
        </DialogHeader>
        <div className="grid gap-4">
          <Field label="Name" htmlFor="schedule-name">
            <Input id="schedule-name" value={s.name} onChange={(e) => onChange({ ...s, name: e.target.value })} />
          </Field>

          <div className="grid gap-2">
            <div className="flex items-center justify-between">
              <Label>Databases</Label>
              <Button variant="ghost" size="sm" className="h-7 px-2 text-xs" disabled={props.loading} onClick={props.onRefresh}>
                <RefreshCw className={cn("h-3 w-3", props.loading && "animate-spin")} />
                Refresh
              </Button>
            </div>
            <div className="max-h-40 overflow-y-auto rounded-md border p-3" data-testid="offered-databases">
              {props.loading ? (
                <p className="text-sm text-muted-foreground">Scanning MySQL...</p>
              ) : props.offered.length === 0 ? (
                <div className="text-sm text-muted-foreground">
                  <p>No databases found.</p>
                  <p>Check your connection settings.</p>
                </div>
              ) : (
                <div className="grid gap-2">
                  {props.offered.map((name) => (
                    <div key={name} className="flex items-center gap-2">
                      <Checkbox
                        id={`db-${name}`}
                        aria-label={name}
                        checked={ticked.includes(name)}
                        onCheckedChange={(state) => onChange({ ...s, databases: toggleName(s.databases, name, state === true) })}
                      />
                      <Label htmlFor={`db-${name}`} className="cursor-pointer font-normal">
                        {name}
                      </Label>
                    </div>
                  ))}
                </div>
              )}
            </div>
          </div>

          <Field label="Frequency" htmlFor="schedule-frequency">
            <ChoiceList
              id="schedule-frequency"
              placeholder="Select frequency"
              value={frequency}
              choices={FREQUENCIES}
              onChange={(value) => onChange({ ...s, frequency: value })}
            />
          </Field>

          {s.frequency === "weekly" && (
            <Field label="Day of Week" htmlFor="schedule-day-of-week">
              <ChoiceList
                id="schedule-day-of-week"
                placeholder="Select day"
                value={weekday}
                choices={WEEKDAYS.map((day, i) => ({ label: day, value: String(i) }))}
                onChange={(value) => onChange({ ...s, day_of_week: Number(value) })}
              />
            </Field>
          )}

          {s.frequency === "monthly" && (
            <Field label="Day of Month" htmlFor="schedule-day-of-month">
              <Input
                id="schedule-day-of-month"
                type="number"
                min={1}
                max={31}
                defaultValue={s.day_of_month ?? ""}
                onChange={(e) => onChange({ ...s, day_of_month: typedDay(e.target) })}
              />
            </Field>
          )}

          <Field label="Time" htmlFor="schedule-time">
            <Input id="schedule-time" type="time" value={s.time} onChange={(e) => onChange({ ...s, time: e.target.value })} />
          </Field>
        </div>
        <DialogFooter>
          <Button onClick={props.onSave}>Save</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function SchedulesPage() {
  const [schedules, setSchedules] = useState<ScheduleRecord[]>([]);
  const [expanded, setExpanded] = useState<Set<number>>(() => new Set());
  const [editorOpen, setEditorOpen] = useState(false);
  const [working, setWorking] = useState<ScheduleRecord>(newSchedule);
  const [offered, setOffered] = useState<string[]>([]);
  const [loadingNames, setLoadingNames] = useState(false);
  const [pendingDelete, setPendingDelete] = useState<number | null>(null);
  const settingsLoaded = useSettingsStore((state) => state.isInitialized);

  const load = useCallback(async () => {
    try {
      setSchedules(await getSchedules());
    } catch (error) {
      console.error("Failed to load schedules:", error);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const loadNames = async () => {
    setLoadingNames(true);
    try {
      // The stored connection: a list asked with the defaults of a store still loading would
      // offer the wrong server's names, or none.
      const found = await listDatabases(await storedConnection());
      setOffered(found.map((db) => db.name));
    } catch (error) {
      console.error("Failed to fetch databases", error);
      toast.error("Failed to connect to MySQL server. Check settings.");
    } finally {
      setLoadingNames(false);
    }
  };

  const openEditor = (schedule: ScheduleRecord) => {
    setWorking(schedule);
    setEditorOpen(true);
    void loadNames();
  };

  const closeEditor = () => {
    setEditorOpen(false);
    setWorking(newSchedule());
  };

  const save = async () => {
    if (!storableDay(working.day_of_month)) {
      toast.error("Day of Month must be a whole number.");
      return;
    }
    try {
      if (working.id !== undefined) {
        await updateSchedule({ ...working, id: working.id });
        toast.success("Schedule updated successfully!");
      } else {
        await addSchedule(working);
        toast.success("Schedule added successfully!");
      }
    } catch (error) {
      console.error("Failed to save schedule:", error);
      toast.error("Failed to save schedule.");
      return;
    }
    closeEditor();
    await load();
  };

  const setActive = async (schedule: ScheduleRecord & { id: number }, active: boolean) => {
    try {
      await updateSchedule({ ...schedule, is_active: active });
    } catch (error) {
      console.error("Failed to switch the schedule:", error);
      return;
    }
    await load();
  };

  const confirmDelete = async () => {
    const id = pendingDelete;
    setPendingDelete(null);
    if (id === null) return;
    try {
      await deleteSchedule(id);
      toast.success("Schedule deleted successfully!");
    } catch (error) {
      console.error("Failed to delete schedule:", error);
      toast.error("Failed to delete schedule.");
      return;
    }
    await load();
  };

  const toggleExpanded = (id: number) =>
    setExpanded((open) => {
      const next = new Set(open);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  return (
    <div className="space-y-6" data-initialized={settingsLoaded}>
      <div className="flex items-center justify-between">
        <h1 className="text-3xl font-bold tracking-tight">Schedules</h1>
        <Button onClick={() => openEditor(newSchedule())}>
          <Plus className="h-4 w-4" />
          Add Schedule
        </Button>
      </div>

      <Card>
        <CardHeader>
          <CardTitle>Your Backup Schedules</CardTitle>
        </CardHeader>
        <CardContent>
          <table className="w-full text-sm">
            <OpeningTableHead cell="py-2" labels={["Name", "Databases", "Frequency", "Time", "Active"]} />
            <tbody>
              {schedules.length === 0 ? (
                <EmptyTableRow columns={7} className="py-6">
                  No Backup Schedules
                </EmptyTableRow>
              ) : (
                schedules.map((schedule) => {
                  const id = schedule.id!;
                  const open = expanded.has(id);
                  const names = databaseNames(schedule.databases);
                  return (
                    <Fragment key={id}>
                      <tr
                        data-testid="schedule-row"
                        data-id={id}
                        className="cursor-pointer border-b hover:bg-secondary/40"
                        onClick={() => toggleExpanded(id)}
                      >
                        <td className="py-2" data-testid="expand-marker" data-open={open}>
                          {open ? <ChevronDown className="h-4 w-4" /> : <ChevronRight className="h-4 w-4" />}
                        </td>
                        <td className="py-2 font-medium">{schedule.name}</td>
                        <td className="py-2">{names.length} database(s)</td>
                        <td className="py-2">{capitalised(String(schedule.frequency ?? ""))}</td>
                        <td className="py-2">{schedule.time}</td>
                        <td className="py-2" onClick={(e) => e.stopPropagation()}>
                          <Switch
                            aria-label="Active"
                            checked={schedule.is_active}
                            onCheckedChange={(on) => void setActive({ ...schedule, id }, on)}
                          />
                        </td>
                        <td className="py-2 text-right" onClick={(e) => e.stopPropagation()}>
                          <div className="flex justify-end gap-2">
                            <Button variant="outline" size="sm" onClick={() => openEditor({ ...schedule })}>
                              <Pencil className="h-4 w-4" />
                              Edit
                            </Button>
                            <Button variant="outline" size="sm" onClick={() => setPendingDelete(id)}>
                              <Trash2 className="h-4 w-4" />
                              Delete
                            </Button>
                          </div>
                        </td>
                      </tr>
                      {open && (
                        <tr data-testid="schedule-detail" className="border-b bg-secondary/20">
                          <td />
                          <td colSpan={6} className="py-3">
                            <div className="mb-2 text-xs font-semibold">Included Databases:</div>
                            <div className="flex flex-wrap gap-2">
                              {names.map((name, i) => (
                                <span key={`${name}-${i}`} data-testid="database-chip" className="rounded-full border px-2.5 py-0.5 text-xs">
                                  {name}
                                </span>
                              ))}
                            </div>
                          </td>
                        </tr>
                      )}
                    </Fragment>
                  );
                })
              )}
            </tbody>
          </table>
        </CardContent>
      </Card>

      <ScheduleEditor
        open={editorOpen}
        schedule={working}
        offered={offered}
        loading={loadingNames}
        onChange={setWorking}
        onRefresh={() => void loadNames()}
        onSave={() => void save()}
        onClose={closeEditor}
      />

      <ConfirmDialog
        open={pendingDelete !== null}
        title="Are you sure?"
        description="This will permanently delete the backup schedule. This action cannot be undone."
        confirmLabel="Delete"
        destructive
        testId="delete-confirmation"
        onConfirm={() => void confirmDelete()}
        onCancel={() => setPendingDelete(null)}
      />
    </div>
  );
}
