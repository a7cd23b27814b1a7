import { AlertTriangle, FileUp, FolderOpen, Loader2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";
import { Button } from "../../components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { Input } from "../../components/ui/input";
import { Label } from "../../components/ui/label";
import { Tooltip } from "../../components/ui/tooltip";
import { listBackupDatabases, type BackupContents } from "../../platform/commands";
import { open, type OpenDialogOptions } from "../../platform/dialog";
import { targetFromFile, targetFromFolder } from "./backupRows";
import { Badge, BoldNames } from "./parts";
import { runRestore } from "./restore";

const FILE_CHOOSER: OpenDialogOptions = {
  multiple: false,
  directory: false,
  filters: [{ name: "Database Backups", extensions: ["sql", "gz", "zip"] }],
};
const FOLDER_CHOOSER: OpenDialogOptions = { multiple: false, directory: true };

/** Restores a chosen file or raw folder, into a typed database or the file's own databases. */
export function ExternalRestoreDialog(props: { open: boolean; onOpenChange(open: boolean): void }) {
  const [source, setSource] = useState("");
  const [target, setTarget] = useState("");
  // What the chosen file was read to do; its own databases, if any, are what it is restored into.
  const [contents, setContents] = useState<BackupContents | null>(null);
  const [readingSource, setReadingSource] = useState(false);
  // Why the chosen file could not be read: the page cannot tell what it writes, so it is not restored.
  const [readError, setReadError] = useState<string | null>(null);
  const latestChoice = useRef(0);
  const [externalRestoring, setExternalRestoring] = useState(false);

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
    setContents(null);
    setReadError(null);
    setReadingSource(!options.directory);
    let read: BackupContents | null = null;
    if (!options.directory) {
      // Read before anything is restored: a file of several databases is restored into those,
      // and the warning tells whatever else the file writes.
      let failure: string | null = null;
      try {
        read = await listBackupDatabases(path);
      } catch (error) {
        failure = String(error);
        console.error("Failed to read the databases of the backup:", error);
      }
      if (choice !== latestChoice.current) return;
      setReadingSource(false);
      setContents(read);
      setReadError(failure);
    }
    if (!read || read.databases.length === 0) {
      setTarget((typed) => (typed === "" ? targetFrom(path) : typed));
    }
  }

  const ownDatabases = useMemo(() => contents?.databases ?? [], [contents]);
  const ownRestore = ownDatabases.length > 0;
  useEffect(() => {
    // Once the dialog shows them: a diagnostic line for whoever follows the page's console.
    if (ownDatabases.length > 0) console.info(`Databases in the chosen backup: ${ownDatabases.join(", ")}`);
  }, [ownDatabases]);
  const warned = contents ? warningLines(beyondItsDatabases(contents, ownRestore ? undefined : target)).join(" ") : "";
  useEffect(() => {
    // Likewise once the warning tells more, each time what it tells changes.
    if (warned !== "") console.info(`Warnings for the chosen backup: ${warned}`);
  }, [warned]);
  async function performRestore() {
    if (source === "" || (target === "" && !ownRestore)) {
      toast.error("Please provide both target database and source file.");
      return;
    }
    setExternalRestoring(true);
    try {
      toast.success(await runRestore(ownRestore ? "" : target, source, true));
      props.onOpenChange(false);
      setSource("");
      setTarget("");
      setContents(null);
      setReadError(null);
    } catch (error) {
      toast.error(`Restore failed: ${String(error)}`);
      console.error("External restore failed:", error);
    } finally {
      setExternalRestoring(false);
    }
  }

  const missingHint =
    readError !== null
      ? "The file could not be read"
      : source === "" && target === ""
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
    <Dialog open={props.open} onOpenChange={props.onOpenChange}>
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
        <div className="flex items-start gap-2 rounded-md bg-amber-500/10 p-3 text-sm text-amber-700 dark:text-amber-400">
          <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" />
          <div className="min-w-0 space-y-1" data-testid="restore-warning">
            <p>
              <strong>Warning:</strong>{" "}
              {ownRestore ? (
                <>
                  Restoring will overwrite any existing data in <BoldNames names={ownDatabases} />.
                </>
              ) : (
                "Restoring will overwrite any existing data in the target database."
              )}
            </p>
            {contents && <BeyondItsDatabases contents={contents} target={ownRestore ? undefined : target} />}
            {readError !== null && <p data-testid="read-error">The file could not be read, so it is not restored: {readError}</p>}
          </div>
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={() => props.onOpenChange(false)} disabled={externalRestoring}>
            Cancel
          </Button>
          {missingHint !== undefined && !externalRestoring ? <Tooltip content={missingHint}>{performButton}</Tooltip> : performButton}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

type Beyond = { others: string[]; shown: [string, string][] };

/** What a file does beyond the databases the warning's first line names. */
function beyondItsDatabases(contents: BackupContents, target?: string): Beyond {
  // The target database is the one the first line already names.
  const others = contents.qualified_databases.filter((name) => name !== target);
  const statements: [string, string][] = [
    ["The file changes accounts:", contents.account_statement],
    ["The file changes server settings:", contents.settings_statement],
    ["The file runs statements whose targets cannot be told before they run:", contents.dynamic_statement],
  ];
  return { others, shown: statements.filter(([, words]) => words !== "") };
}

/** The warning's further lines as plain text, as the dialog shows them. */
function warningLines({ others, shown }: Beyond): string[] {
  return [
    ...(others.length > 0 ? [`The file also writes into ${others.join(", ")}, named in its statements.`] : []),
    ...shown.map(([what, words]) => `${what} ${words} …`),
  ];
}

/**
 * What a file does beyond the databases the warning's first line names, one line each; a
 * statement is shown by the leading words the native side read, as the start of the statement.
 */
function BeyondItsDatabases({ contents, target }: { contents: BackupContents; target?: string }) {
  const { others, shown } = beyondItsDatabases(contents, target);
  if (others.length === 0 && shown.length === 0) return null;
  return (
    <ul className="list-disc space-y-1 pl-4">
      {others.length > 0 && (
        <li data-testid="restore-warning-item">
          The file also writes into <BoldNames names={others} />, named in its statements.
        </li>
      )}
      {shown.map(([what, words]) => (
        <li key={what} data-testid="restore-warning-item">
          {what} <code className="break-words font-mono text-xs">{words} …</code>
        </li>
      ))}
    </ul>
  );
}
