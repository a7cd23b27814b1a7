import { FolderOpen, ShieldCheck } from "lucide-react";
import { Button } from "../../components/ui/button";
import { Input } from "../../components/ui/input";
import { Label } from "../../components/ui/label";
import { useSettingsStore } from "../../store/settings";
import { CheckRow } from "./CheckRow";
import { pickFolder } from "./pickFolder";
import { FIELD_LABEL, SettingsCard } from "./SettingsCard";

export function BackupCard() {
  const s = useSettingsStore();
  const locked = !s.isInitialized;
  return (
    <SettingsCard title="Backup Configuration" description="Configure where and how your backups are stored.">
      <div className="grid gap-2">
        <Label htmlFor="backup-path" className={FIELD_LABEL}>
          Default Backup Destination
        </Label>
        <div className="flex gap-2">
          <Input id="backup-path" readOnly value={s.backupPath} placeholder="No path selected" disabled={locked} />
          <Button
            variant="outline"
            size="icon"
            aria-label="Choose backup folder"
            disabled={locked}
            onClick={() => pickFolder(s.setBackupPath)}>
            <FolderOpen className="h-4 w-4" />
          </Button>
        </div>
      </div>
      <CheckRow
        id="compress"
        label="Enable Backup Compression (Gzip)"
        hint="Automatically compress .sql files to save disk space."
        checked={s.compressBackups}
        disabled={locked}
        onChange={s.setCompressBackups}
      />
      <CheckRow
        id="auto-verify"
        icon={<ShieldCheck className="h-4 w-4" />}
        label="Auto-Verify backups after completion"
        hint="Automatically run a health check on every new backup."
        checked={s.autoVerify}
        disabled={locked}
        onChange={s.setAutoVerify}
      />
    </SettingsCard>
  );
}
