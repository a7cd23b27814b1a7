import { RefreshCw } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../../components/ui/button";
import { Checkbox } from "../../components/ui/checkbox";
import { cn } from "../../components/ui/cn";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { Input } from "../../components/ui/input";
import { Label } from "../../components/ui/label";
import type { ScheduleRecord } from "../../lib/db";
import { databaseNames, FREQUENCIES, toggleName, WEEKDAYS } from "./scheduleValues";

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

export function ScheduleEditor(props: {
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
