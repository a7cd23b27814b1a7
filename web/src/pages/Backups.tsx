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
import { deleteBackup, getBackups, setVerification, type BackupRecord } from "../lib/db";
import { formatBytes } from "../lib/formatBytes";
import { invoke, listen } from "../platform";
import { open, type OpenDialogOptions } from "../platform/dialog";
import { loadedSettings } from "../store/settings";
import { failureReason, statusLabel } from "./Dashboard";

interface VerificationResult {
  success: boolean;
  message: string;
  tables_count: number;
  sandbox_name: string;
}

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
 * The database a restore from history fills. A row of several databases is named by a label
 * ("2 Databases", "multiple_dbs"), not a database; its dump selects each of its databases itself,
 * so the restore is pointed at the first of them rather than creating one named after the label.
 */
export function restoreTarget(record: BackupRecord): string {
  const names = jsonNames(record.databases);
  if (names) return names.length > 1 ? names[0] : record.database_name;
  const pieces = (record.databases ?? "").split(",").map((piece) => piece.trim());
  return pieces.length > 1 ? pieces[0] : record.database_name;
}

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

// The stored settings, waiting for their load: never the defaults of a store still loading.
async function connection() {
  const { host, port, user, password } = await loadedSettings();
  return { host, port, user, password };
}

async function runRestore(dbName: string, filePath: string) {
  const { mysqlDataPath } = await loadedSettings();
  return invoke<string>("run_restore", { ...(await connection()), dbName, filePath, mysqlDataPath });
}

const FILE_CHOOSER: OpenDialogOptions = {
  multiple: false,
  directory: false,
  filters: [{ name: "Database Backups", extensions: ["sql", "gz", "zip"] }],
};
const FOLDER_CHOOSER: OpenDialogOptions = { multiple: false, directory: true };

export function BackupsPage() {
  const [rows, setRows] = useState<Row[]>([]);
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(new Set());
  const [pendingDelete, setPendingDelete] = useState<Row | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [pendingRestore, setPendingRestore] = useState<Row | null>(null);
  const [restoring, setRestoring] = useState(false);
  const [verifyingId, setVerifyingId] = useState<number | null>(null);

  const [externalOpen, setExternalOpen] = useState(false);
  const [source, setSource] = useState("");
  const [target, setTarget] = useState("");
  const [externalRestoring, setExternalRestoring] = useState(false);

  // Reloads may overlap (an event during a deletion); only the newest may replace the rows, so
  // a slow earlier read never brings back a row that a later one no longer holds.
  const newestReload = useRef(0);
  const reload = useCallback(async () => {
    const mine = ++newestReload.current;
    try {
      const fetched = (await getBackups()) as Row[];
      console.log("Fetched backups:", fetched);
      if (mine === newestReload.current) setRows(fetched);
    } catch (error) {
      console.error("Failed to fetch backup history:", error);
      toast.error("Failed to fetch backup history.");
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
      const result = await invoke<VerificationResult>("verify_backup", { ...(await connection()), filePath: row.file_path });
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
    try {
      await invoke("delete_file", { path: row.file_path });
    } catch (error) {
      console.warn("Physical file could not be deleted or was already missing:", error);
    }
    try {
      await deleteBackup(row.id);
      toast.success(`Backup record for ${row.database_name} deleted.`);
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
      if (!isRaw(row)) await invoke("validate_backup_file", { filePath: row.file_path });
      toast.success(await runRestore(restoreTarget(row), row.file_path));
    } catch (error) {
      toast.error(`خطأ: ${String(error)}`);
      console.error("Restore from history failed:", error);
    } finally {
      setRestoring(false);
      setPendingRestore(null);
    }
  }

  async function chooseSource(options: OpenDialogOptions, targetFrom: (path: string) => string) {
    try {
      const chosen = await open(options);
      if (typeof chosen !== "string") return;
      setSource(chosen);
      setTarget((typed) => (typed === "" ? targetFrom(chosen) : typed));
    } catch (error) {
      console.error("Failed to open the chooser:", error);
    }
  }

  async function performRestore() {
    if (source === "" || target === "") {
      toast.error("Please provide both target database and source file.");
      return;
    }
    setExternalRestoring(true);
    try {
      toast.success(await runRestore(target, source));
      setExternalOpen(false);
      setSource("");
      setTarget("");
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
        : target === ""
          ? "Enter target database name"
          : undefined;
  const performButton = (
    <Button onClick={performRestore} disabled={externalRestoring || missingHint !== undefined}>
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
              {rows.length === 0 ? (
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

      <Dialog open={pendingDelete !== null} onOpenChange={(isOpen) => !isOpen && !deleting && setPendingDelete(null)}>
        <DialogContent role="alertdialog" hideClose>
          <DialogHeader>
            <DialogTitle>Are you sure?</DialogTitle>
            <DialogDescription>
              This will permanently delete the backup file and its record. This action cannot be undone.
            </DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => setPendingDelete(null)} disabled={deleting}>
              Cancel
            </Button>
            <Button className="bg-destructive text-destructive-foreground hover:bg-destructive/90" onClick={confirmDelete} disabled={deleting}>
              Delete
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog open={pendingRestore !== null} onOpenChange={(isOpen) => !isOpen && !restoring && setPendingRestore(null)}>
        <DialogContent role="alertdialog" hideClose>
          <DialogHeader>
            <DialogTitle>Restore Database?</DialogTitle>
            <DialogDescription>
              This will overwrite the current data in <strong>{pendingRestore?.database_name}</strong> with the contents
              of the backup from {pendingRestore ? new Date(pendingRestore.timestamp).toLocaleString() : ""}.
            </DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => setPendingRestore(null)} disabled={restoring}>
              Cancel
            </Button>
            <Button onClick={confirmRestore} disabled={restoring}>
              {restoring ? (
                <>
                  <Loader2 className="h-4 w-4 animate-spin" />
                  Restoring...
                </>
              ) : (
                "Restore Now"
              )}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog open={externalOpen} onOpenChange={setExternalOpen}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>Restore External Backup</DialogTitle>
            <DialogDescription>Select a SQL file or a Raw backup folder to restore into your database.</DialogDescription>
          </DialogHeader>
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
            <span>
              <strong>Warning:</strong> Restoring will overwrite any existing data in the target database.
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
