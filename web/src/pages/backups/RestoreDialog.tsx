import { Loader2 } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { listBackupDatabases, validateBackupFile } from "../../platform/commands";
import { backupNames, isRaw, localDateTime, sameNames, severalDatabases, type Row } from "./backupRows";
import { BoldNames } from "./parts";
import { runRestore } from "./restore";

/** Restores a history row's backup over the databases it names, once the user confirmed. */
export function RestoreDialog(props: { row: Row | null; onClose(): void }) {
  const [restoring, setRestoring] = useState(false);

  async function confirmRestore() {
    const row = props.row;
    if (!row || restoring) return;
    setRestoring(true);
    try {
      if (!isRaw(row)) await validateBackupFile(row.file_path);
      const several = severalDatabases(row);
      if (several) {
        // The restore writes the file's own databases: exactly those the confirmation named.
        const held = (await listBackupDatabases(row.file_path)).databases;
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
      props.onClose();
    }
  }

  return (
    <ConfirmDialog
      open={props.row !== null}
      title="Restore Database?"
      description={
        <>
          This will overwrite the current data in {props.row && <BoldNames names={backupNames(props.row)} />} with
          the contents of the backup from {props.row ? localDateTime(props.row.timestamp) : ""}.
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
      onCancel={props.onClose}
    />
  );
}
