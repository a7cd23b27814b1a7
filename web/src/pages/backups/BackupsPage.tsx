import { RefreshCw, Upload } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";
import { Button } from "../../components/ui/button";
import { setVerification } from "../../lib/db";
import { verifyBackup } from "../../platform/commands";
import { storedConnection } from "../../store/settings";
import type { Row } from "./backupRows";
import { DeleteDialog } from "./DeleteDialog";
import { ExternalRestoreDialog } from "./ExternalRestoreDialog";
import { HistoryTable } from "./HistoryTable";
import { RestoreDialog } from "./RestoreDialog";
import { useBackupHistory } from "./useBackupHistory";

export function BackupsPage() {
  const { rows, unread, reload } = useBackupHistory();
  const [pendingDelete, setPendingDelete] = useState<Row | null>(null);
  const [pendingRestore, setPendingRestore] = useState<Row | null>(null);
  const [verifyingId, setVerifyingId] = useState<number | null>(null);
  const [externalOpen, setExternalOpen] = useState(false);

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

      <HistoryTable
        rows={rows}
        unread={unread}
        verifyingId={verifyingId}
        onVerify={(row) => void verify(row)}
        onRestore={setPendingRestore}
        onDelete={setPendingDelete}
      />

      <DeleteDialog row={pendingDelete} onClose={() => setPendingDelete(null)} onDeleted={() => void reload()} />
      <RestoreDialog row={pendingRestore} onClose={() => setPendingRestore(null)} />
      <ExternalRestoreDialog open={externalOpen} onOpenChange={setExternalOpen} />
    </div>
  );
}
