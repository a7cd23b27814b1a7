import { useState } from "react";
import { toast } from "sonner";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { deleteBackup } from "../../lib/db";
import { deleteFile } from "../../platform/commands";
import { backupNames, isRaw, localDateTime, notFound, type Row } from "./backupRows";
import { BoldNames } from "./parts";

/** Deletes a row's record and its backup file; a raw copy's folder is kept. */
export function DeleteDialog(props: { row: Row | null; onClose(): void; onDeleted(): void }) {
  const [deleting, setDeleting] = useState(false);

  async function confirmDelete() {
    const row = props.row;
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
      props.onDeleted();
    } catch (error) {
      toast.error("Failed to remove the record from history.");
      console.error("Database deletion error:", error);
    } finally {
      setDeleting(false);
      props.onClose();
    }
  }

  return (
    <ConfirmDialog
      open={props.row !== null}
      title="Are you sure?"
      description={
        <>
          {props.row && (
            <span className="mb-2 block" data-testid="delete-names">
              The backup of <BoldNames names={backupNames(props.row)} /> from {localDateTime(props.row.timestamp)}.
            </span>
          )}
          {props.row && isRaw(props.row) ? (
            <>
              This will permanently delete its record. The raw copy's folder <strong>{props.row.file_path}</strong> is
              kept on disk; delete it yourself when you no longer need it. This action cannot be undone.
            </>
          ) : props.row && props.row.file_path === "N/A" ? (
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
      onCancel={props.onClose}
    />
  );
}
