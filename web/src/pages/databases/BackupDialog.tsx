import { Database, FolderOpen, HardDrive } from "lucide-react";
import { Button } from "../../components/ui/button";
import { Checkbox } from "../../components/ui/checkbox";
import { cn } from "../../components/ui/cn";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { Input } from "../../components/ui/input";
import { Label } from "../../components/ui/label";
import type { BackupMode } from "../../lib/manualBackup";

/** The manual backup's mode, destination and compression for the chosen databases. */
export function BackupDialog(props: {
  open: boolean;
  names: string[];
  mode: BackupMode;
  compress: boolean;
  processing: boolean;
  backupPath: string;
  onMode(mode: BackupMode): void;
  onCompress(on: boolean): void;
  onChooseFolder(): void;
  onStart(): void;
  onClose(): void;
}) {
  const { names, mode } = props;
  const several = names.length > 1;
  const noFolder = !props.backupPath;
  const modeButton = (value: BackupMode, text: string, disabled = false) => (
    <Button
      variant={mode === value ? "default" : "outline"}
      aria-pressed={mode === value}
      disabled={disabled}
      onClick={() => props.onMode(value)}
      className="flex-1"
    >
      {value === "sql" ? <Database className="h-4 w-4" /> : <HardDrive className="h-4 w-4" />}
      {text}
    </Button>
  );
  return (
    <Dialog open={props.open} onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>Backup Configuration</DialogTitle>
          <DialogDescription>{several ? `Backing up ${names.length} databases` : `Backing up ${names[0] ?? ""}`}</DialogDescription>
        </DialogHeader>
        <div className="grid gap-2">
          <Label>Backup Mode</Label>
          <div className="flex gap-2">
            {modeButton("sql", "SQL Dump")}
            {modeButton("raw", "Raw Copy", several)}
          </div>
          {mode === "raw" && (
            <p className="text-xs text-amber-600">
              Raw mode performs a fast directory copy. Ensure the database is not in active use for best consistency.
            </p>
          )}
        </div>
        <div className="grid gap-2">
          <Label htmlFor="backup-destination">Destination Folder</Label>
          <div className="flex gap-2">
            <Input
              id="backup-destination"
              readOnly
              value={props.backupPath}
              placeholder="Choose folder..."
              aria-invalid={noFolder}
              className={cn(noFolder && "border-destructive")}
            />
            <Button variant="outline" size="icon" aria-label="Choose destination folder" onClick={props.onChooseFolder}>
              <FolderOpen className="h-4 w-4" />
            </Button>
          </div>
          {noFolder && <p className="text-xs text-destructive">Destination folder is required</p>}
        </div>
        {mode === "sql" && (
          <div className="flex items-center gap-2">
            <Checkbox
              id="backup-compress"
              checked={props.compress}
              onCheckedChange={(state) => props.onCompress(state === true)}
            />
            <Label htmlFor="backup-compress" className="cursor-pointer">
              Compress with Gzip (.gz)
            </Label>
          </div>
        )}
        <DialogFooter>
          <Button variant="outline" onClick={props.onClose}>
            Cancel
          </Button>
          <Button disabled={noFolder || props.processing} onClick={props.onStart}>
            {props.processing ? "Processing..." : "Start Backup"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
