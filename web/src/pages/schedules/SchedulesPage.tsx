import { ChevronDown, ChevronRight, Pencil, Plus, Trash2 } from "lucide-react";
import { Fragment, useCallback, useEffect, useState } from "react";
import { toast } from "sonner";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Button } from "../../components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "../../components/ui/card";
import { EmptyTableRow, OpeningTableHead } from "../../components/ui/table-parts";
import { Switch } from "../../components/ui/switch";
import { addSchedule, deleteSchedule, getSchedules, updateSchedule, type ScheduleRecord } from "../../lib/db";
import { capitalised } from "../../lib/text";
import { listDatabases } from "../../platform/commands";
import { storedConnection, useSettingsStore } from "../../store/settings";
import { ScheduleEditor } from "./ScheduleEditor";
import { databaseNames, newSchedule, storableDay } from "./scheduleValues";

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
