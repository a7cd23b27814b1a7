import {
  AlertTriangle,
  ChevronDown,
  ChevronRight,
  FileUp,
  FolderOpen,
  Loader2,
  RefreshCw,
  RotateCcw,
  ShieldCheck,
  Trash2,
  Upload,
} from "lucide-react";
import { Fragment, useCallback, useEffect, useRef, useState, type ButtonHTMLAttributes, type ReactNode } from "react";
import { toast } from "sonner";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { Button } from "../components/ui/button";
import { Card, CardContent } from "../components/ui/card";
import { cn } from "../components/ui/cn";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../components/ui/dialog";
import { Input } from "../components/ui/input";
import { Label } from "../components/ui/label";
import { EmptyTableRow, OpeningTableHead } from "../components/ui/table-parts";
import { Tooltip } from "../components/ui/tooltip";
import { failureReason, statusLabel } from "../lib/backupStatus";
import { deleteBackup, getBackups, setVerification, type BackupRecord } from "../lib/db";
import { formatBytes } from "../lib/formatBytes";
import { listen } from "../platform";
import {
  deleteFile,
  listBackupDatabases,
  runRestore as runRestoreCommand,
  storedConnection,
  validateBackupFile,
  verifyBackup,
} from "../platform/commands";
import { open, type OpenDialogOptions } from "../platform/dialog";
import { loadedSettings } from "../store/settings";

type Row = BackupRecord & { id: number };

const isCompressed = (record: BackupRecord) => /\.(gz|zip)$/.test(record.file_path.toLowerCase());
const isRaw = (record: BackupRecord) => record.backup_type === "raw";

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
function backupNames(record: BackupRecord): string[] {
  return severalDatabases(record) ?? [record.database_name];
}

function sameNames(a: readonly string[], b: readonly string[]): boolean {
  const [x, y] = [[...a].sort(), [...b].sort()];
  return x.length === y.length && x.every((name, i) => name === y[i]);
}

/** "a", "b" as <strong>a</strong>, <strong>b</strong>. */
function BoldNames({ names }: { names: readonly string[] }) {
  return (
    <>
      {names.map((name, i) => (
        <Fragment key={i}>
          {i > 0 && ", "}
          <strong>{name}</strong>
        </Fragment>
      ))}
    </>
  );
}

const localDateTime = (timestamp: string) => new Date(timestamp).toLocaleString();

/** The system's text for a missing file or folder, on Linux and on Windows. */
const notFound = (error: unknown) => /\(os error [23]\)/.test(String(error));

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

function shortDate(timestamp: string): string {
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return timestamp;
  return `${two(date.getDate())}/${two(date.getMonth() + 1)}/${date.getFullYear()}`;
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

function Badge({ tone, children, testId }: { tone: "plain" | "primary" | "success" | "warning" | "muted"; children: ReactNode; testId?: string }) {
  const tones = {
    plain: "border bg-background text-foreground",
    primary: "bg-primary/15 text-primary",
    success: "bg-green-500/15 text-green-600",
    warning: "bg-amber-500/15 text-amber-600",
    muted: "bg-secondary text-secondary-foreground",
  };
  return (
    <span className={cn("inline-flex items-center rounded-full px-2.5 py-0.5 text-xs font-semibold", tones[tone])} data-testid={testId}>
      {children}
    </span>
  );
}

function IconButton({ title, ...props }: { title: string } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return <Button variant="ghost" size="icon" title={title} aria-label={title} {...props} />;
}

function healthOf(record: BackupRecord): string {
  if (record.is_verified) return "Verified Healthy";
  if (record.verification_message?.includes("failed")) return "Verification Failed";
  return "Not Verified";
}

function DetailLine({ record }: { record: BackupRecord }) {
  const names = databaseList(record);
  const health = healthOf(record);
  return (
    <div className="grid gap-4 p-4 md:grid-cols-2" data-testid="detail-line">
      <div className="space-y-2">
        <div className="text-sm font-medium">{names.length > 1 ? "Databases in this backup:" : "Target Database:"}</div>
        <div className="flex flex-wrap gap-2">
          {names.map((name, i) => (
            <Badge key={i} tone="muted" testId="database-chip">
              {name}
            </Badge>
          ))}
        </div>
      </div>
      <div className="space-y-2 text-sm">
        <div className="flex flex-wrap items-center gap-2">
          <span className="font-medium">Backup Type:</span>
          <Badge tone="plain" testId="backup-type">{isRaw(record) ? "Raw Copy (Physical)" : "SQL Dump"}</Badge>
          {isCompressed(record) && <Badge tone="primary" testId="compressed">Compressed</Badge>}
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <span className="font-medium">Health &amp; Integrity:</span>
          <Badge tone={health === "Verified Healthy" ? "success" : health === "Verification Failed" ? "warning" : "plain"} testId="health">
            {health}
          </Badge>
        </div>
        {record.verification_message && (
          <p className="text-xs italic text-muted-foreground" data-testid="verification-message">
            {record.verification_message}
          </p>
        )}
      </div>
      {record.status !== "Success" && (
        <div className="space-y-1 text-sm md:col-span-2">
          <div className="font-medium text-destructive">Failure Reason:</div>
          <p className="text-destructive" data-testid="failure-reason">
            {failureReason(record.status)}
          </p>
        </div>
      )}
    </div>
  );
}

/** An empty `dbName` restores the file into the databases it creates and selects itself. */
async function runRestore(dbName: string, filePath: string) {
  const { mysqlDataPath } = await loadedSettings();
  return runRestoreCommand(await storedConnection(), dbName, filePath, mysqlDataPath);
}

const FILE_CHOOSER: OpenDialogOptions = {
  multiple: false,
  directory: false,
  filters: [{ name: "Database Backups", extensions: ["sql", "gz", "zip"] }],
};
const FOLDER_CHOOSER: OpenDialogOptions = { multiple: false, directory: true };

export function BackupsPage() {
  const [rows, setRows] = useState<Row[]>([]);
  const [unread, setUnread] = useState(false);
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(new Set());
  const [pendingDelete, setPendingDelete] = useState<Row | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [pendingRestore, setPendingRestore] = useState<Row | null>(null);
  const [restoring, setRestoring] = useState(false);
  const [verifyingId, setVerifyingId] = useState<number | null>(null);

  const [externalOpen, setExternalOpen] = useState(false);
  const [source, setSource] = useState("");
  const [target, setTarget] = useState("");
  // The databases the chosen file creates or selects of its own, which it is restored into.
  const [ownDatabases, setOwnDatabases] = useState<string[]>([]);
  const [readingSource, setReadingSource] = useState(false);
  const latestChoice = useRef(0);
  const [externalRestoring, setExternalRestoring] = useState(false);

  // Reloads may overlap (an event during a deletion); only the newest may replace the rows, so
  // a slow earlier read never brings back a row that a later one no longer holds.
  const newestReload = useRef(0);
  const reload = useCallback(async () => {
    const mine = ++newestReload.current;
    try {
      const fetched = (await getBackups()) as Row[];
      console.log("Fetched backups:", fetched);
      if (mine === newestReload.current) {
        setRows(fetched);
        setUnread(false);
      }
    } catch (error) {
      console.error("Failed to fetch backup history:", error);
      toast.error("Failed to fetch backup history.");
      // The layout says why; the rows shown are no longer the store's.
      if (mine === newestReload.current) setUnread(true);
    }
  }, []);

  useEffect(() => {
    let left = false;
    let stop: (() => Promise<void>) | undefined;
    const unsubscribe = (unlisten: () => Promise<void>) =>
      unlisten().catch((error) => console.error("Failed to unsubscribe from backup-finished:", error));
    void reload();
    listen("backup-finished", () => void reload())
      .then((unlisten) => {
        if (left) void unsubscribe(unlisten);
        else stop = unlisten;
      })
      .catch((error) => console.error("Failed to subscribe to backup-finished:", error));
    return () => {
      left = true;
      if (stop) void unsubscribe(stop);
    };
  }, [reload]);

  const toggle = (id: number) =>
    setExpanded((open) => {
      const next = new Set(open);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  async function verify(row: Row) {
    setVerifyingId(row.id);
    try {
      const result = await verifyBackup(await storedConnection(), row.file_path);
      await setVerification(row.id, result.success, result.message);
      if (result.success) toast.success(result.message);
      else toast.error(result.message);
      void reload();
    } catch (error) {
      toast.error(`Verification failed: ${String(error)}`);
    } finally {
      setVerifyingId(null);
    }
  }

  async function confirmDelete() {
    const row = pendingDelete;
    if (!row || deleting) return;
    setDeleting(true);
    let fileMissing = false;
    try {
      await deleteFile(row.file_path);
    } catch (error) {
      fileMissing = notFound(error);
      console.warn("Physical file could not be deleted or was already missing:", error);
    }
    try {
      await deleteBackup(row.id);
      // A raw copy is a folder, which is never deleted here.
      const folder = isRaw(row) ? ` Its folder ${row.file_path} ${fileMissing ? "was already gone" : "was kept"}.` : "";
      toast.success(`Backup record for ${row.database_name} deleted.${folder}`);
      void reload();
    } catch (error) {
      toast.error("Failed to remove the record from history.");
      console.error("Database deletion error:", error);
    } finally {
      setDeleting(false);
      setPendingDelete(null);
    }
  }

  async function confirmRestore() {
    const row = pendingRestore;
    if (!row || restoring) return;
    setRestoring(true);
    try {
      if (!isRaw(row)) await validateBackupFile(row.file_path);
      const several = severalDatabases(row);
      if (several) {
        // The restore writes the file's own databases: exactly those the confirmation named.
        const held = await listBackupDatabases(row.file_path);
        if (!sameNames(held, several)) {
          throw `The backup file now holds ${held.length > 0 ? held.join(", ") : "no database of its own"}, not ${several.join(", ")}; nothing was restored`;
        }
      }
      toast.success(await runRestore(several ? "" : row.database_name, row.file_path));
    } catch (error) {
      toast.error(`خطأ: ${String(error)}`);
      console.error("Restore from history failed:", error);
    } finally {
      setRestoring(false);
      setPendingRestore(null);
    }
  }

  async function chooseSource(options: OpenDialogOptions, targetFrom: (path: string) => string) {
    let chosen: unknown;
    try {
      chosen = await open(options);
    } catch (error) {
      console.error("Failed to open the chooser:", error);
      return;
    }
    if (typeof chosen !== "string") return;
    const path = chosen;
    const choice = ++latestChoice.current;
    setSource(path);
    setOwnDatabases([]);
    setReadingSource(!options.directory);
    let names: string[] = [];
    if (!options.directory) {
      // Read before anything is restored: a file of several databases is restored into those.
      try {
        names = await listBackupDatabases(path);
      } catch (error) {
        console.error("Failed to read the databases of the backup:", error);
      }
      if (choice !== latestChoice.current) return;
      setReadingSource(false);
    }
    if (names.length > 0) {
      setOwnDatabases(names);
    } else {
      setTarget((typed) => (typed === "" ? targetFrom(path) : typed));
    }
  }

  const ownRestore = ownDatabases.length > 0;
  useEffect(() => {
    // Once the dialog shows them: a diagnostic line for whoever follows the page's console.
    if (ownDatabases.length > 0) console.info(`Databases in the chosen backup: ${ownDatabases.join(", ")}`);
  }, [ownDatabases]);
  async function performRestore() {
    if (source === "" || (target === "" && !ownRestore)) {
      toast.error("Please provide both target database and source file.");
      return;
    }
    setExternalRestoring(true);
    try {
      toast.success(await runRestore(ownRestore ? "" : target, source));
      setExternalOpen(false);
      setSource("");
      setTarget("");
      setOwnDatabases([]);
    } catch (error) {
      toast.error(`Restore failed: ${String(error)}`);
      console.error("External restore failed:", error);
    } finally {
      setExternalRestoring(false);
    }
  }

  const missingHint =
    source === "" && target === ""
      ? "Select source and target database"
      : source === ""
        ? "Select a source file or folder"
        : target === "" && !ownRestore && !readingSource
          ? "Enter target database name"
          : undefined;
  const performButton = (
    <Button onClick={performRestore} disabled={externalRestoring || readingSource || missingHint !== undefined}>
      {externalRestoring ? (
        <>
          <Loader2 className="h-4 w-4 animate-spin" />
          Restoring...
        </>
      ) : (
        "Perform Restore"
      )}
    </Button>
  );

  return (
    <div className="space-y-6">
      <div className="flex flex-wrap items-center justify-between gap-4">
        <h1 className="text-3xl font-bold tracking-tight">Backup History</h1>
        <div className="flex gap-2">
          <Button variant="outline" onClick={() => setExternalOpen(true)}>
            <Upload className="h-4 w-4" />
            Restore External File
          </Button>
          <Button variant="outline" onClick={() => void reload()}>
            <RefreshCw className="h-4 w-4" />
            Refresh
          </Button>
        </div>
      </div>

      <Card>
        <CardContent className="p-0">
          <table className="w-full text-sm">
            <OpeningTableHead cell="p-3" labels={["Database", "Source", "Timestamp", "Size", "Status"]} />
            <tbody>
              {unread ? (
                <EmptyTableRow columns={7} className="p-6">
                  The backup history could not be read.
                </EmptyTableRow>
              ) : rows.length === 0 ? (
                <EmptyTableRow columns={7} className="p-6">
                  No backup history found.
                </EmptyTableRow>
              ) : (
                rows.map((row) => {
                  const open = expanded.has(row.id);
                  const good = row.status === "Success";
                  const trigger = row.trigger_type || "manual";
                  return (
                    <Fragment key={row.id}>
                      <tr
                        className="cursor-pointer border-b hover:bg-secondary/40"
                        onClick={() => toggle(row.id)}
                        data-testid="history-row"
                        data-id={row.id}
                        aria-expanded={open}
                      >
                        <td className="p-3">
                          {open ? <ChevronDown className="h-4 w-4" /> : <ChevronRight className="h-4 w-4" />}
                        </td>
                        <td className="p-3 font-medium">{row.database_name}</td>
                        <td className="p-3">
                          <Badge tone={trigger === "scheduled" ? "primary" : "plain"} testId="source-badge">
                            {capitalised(trigger)}
                          </Badge>
                        </td>
                        <td className="p-3" data-testid="row-date">{shortDate(row.timestamp)}</td>
                        <td className="p-3" data-testid="row-size">{formatBytes(row.file_size)}</td>
                        <td className="p-3">
                          <Badge tone={good ? "success" : "warning"} testId="status-badge">
                            {statusLabel(row.status)}
                          </Badge>
                        </td>
                        <td className="p-3" onClick={(event) => event.stopPropagation()}>
                          <div className="flex justify-end gap-1">
                            {!isRaw(row) && (
                              <IconButton
                                title="Verify Integrity"
                                disabled={!good || verifyingId === row.id}
                                onClick={() => void verify(row)}
                              >
                                {verifyingId === row.id ? (
                                  <Loader2 className="h-4 w-4 animate-spin" />
                                ) : (
                                  <ShieldCheck className="h-4 w-4" />
                                )}
                              </IconButton>
                            )}
                            {!isCompressed(row) && (
                              <IconButton title="Restore" disabled={!good} onClick={() => setPendingRestore(row)}>
                                <RotateCcw className="h-4 w-4" />
                              </IconButton>
                            )}
                            <IconButton title="Delete" onClick={() => setPendingDelete(row)}>
                              <Trash2 className="h-4 w-4 text-destructive" />
                            </IconButton>
                          </div>
                        </td>
                      </tr>
                      {open && (
                        <tr className="border-b bg-secondary/20">
                          <td colSpan={7}>
                            <DetailLine record={row} />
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

      <ConfirmDialog
        open={pendingDelete !== null}
        title="Are you sure?"
        description={
          <>
            {pendingDelete && (
              <span className="mb-2 block" data-testid="delete-names">
                The backup of <BoldNames names={backupNames(pendingDelete)} /> from {localDateTime(pendingDelete.timestamp)}.
              </span>
            )}
            {pendingDelete && isRaw(pendingDelete) ? (
              <>
                This will permanently delete its record. The raw copy's folder <strong>{pendingDelete.file_path}</strong> is
                kept on disk; delete it yourself when you no longer need it. This action cannot be undone.
              </>
            ) : pendingDelete && pendingDelete.file_path === "N/A" ? (
              "This will permanently delete the record of this failed attempt. This action cannot be undone."
            ) : (
              "This will permanently delete the backup file and its record. This action cannot be undone."
            )}
          </>
        }
        confirmLabel="Delete"
        destructive
        busy={deleting}
        onConfirm={confirmDelete}
        onCancel={() => setPendingDelete(null)}
      />

      <ConfirmDialog
        open={pendingRestore !== null}
        title="Restore Database?"
        description={
          <>
            This will overwrite the current data in {pendingRestore && <BoldNames names={backupNames(pendingRestore)} />} with
            the contents of the backup from {pendingRestore ? localDateTime(pendingRestore.timestamp) : ""}.
          </>
        }
        confirmLabel={
          restoring ? (
            <>
              <Loader2 className="h-4 w-4 animate-spin" />
              Restoring...
            </>
          ) : (
            "Restore Now"
          )
        }
        busy={restoring}
        onConfirm={confirmRestore}
        onCancel={() => setPendingRestore(null)}
      />

      <Dialog open={externalOpen} onOpenChange={setExternalOpen}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>Restore External Backup</DialogTitle>
            <DialogDescription>Select a SQL file or a Raw backup folder to restore into your database.</DialogDescription>
          </DialogHeader>
          {ownRestore ? (
            <div className="space-y-2" data-testid="own-databases">
              <Label>Databases in this backup:</Label>
              <div className="flex flex-wrap gap-2">
                {ownDatabases.map((name, i) => (
                  <Badge key={i} tone="muted" testId="own-database">
                    {name}
                  </Badge>
                ))}
              </div>
              <p className="text-xs text-muted-foreground">
                The file creates and fills these databases itself, so no target database is used.
              </p>
            </div>
          ) : (
            <div className="space-y-2">
              <Label htmlFor="restore-target">Target Database Name</Label>
              <Input
                id="restore-target"
                placeholder="e.g. my_project_db"
                value={target}
                onChange={(event) => setTarget(event.target.value)}
              />
              <p className="text-xs text-muted-foreground">If the database doesn't exist, it will be created automatically.</p>
            </div>
          )}
          <div className="space-y-2">
            <Label htmlFor="restore-source">Source File or Folder</Label>
            <Input id="restore-source" readOnly placeholder="No file/folder selected" value={source} />
            <div className="flex gap-2">
              <Button variant="outline" size="sm" onClick={() => void chooseSource(FILE_CHOOSER, targetFromFile)}>
                <FileUp className="h-4 w-4" />
                Select SQL File
              </Button>
              <Button variant="outline" size="sm" onClick={() => void chooseSource(FOLDER_CHOOSER, targetFromFolder)}>
                <FolderOpen className="h-4 w-4" />
                Select Raw Folder
              </Button>
            </div>
          </div>
          <p className="flex items-start gap-2 rounded-md bg-amber-500/10 p-3 text-sm text-amber-700 dark:text-amber-400">
            <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" />
            <span data-testid="restore-warning">
              <strong>Warning:</strong>{" "}
              {ownRestore ? (
                <>
                  Restoring will overwrite any existing data in <BoldNames names={ownDatabases} />.
                </>
              ) : (
                "Restoring will overwrite any existing data in the target database."
              )}
            </span>
          </p>
          <DialogFooter>
            <Button variant="outline" onClick={() => setExternalOpen(false)} disabled={externalRestoring}>
              Cancel
            </Button>
            {missingHint !== undefined && !externalRestoring ? <Tooltip content={missingHint}>{performButton}</Tooltip> : performButton}
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}
