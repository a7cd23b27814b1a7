import { FolderOpen, Search } from "lucide-react";
import { toast } from "sonner";
import { Button } from "../../components/ui/button";
import { Input } from "../../components/ui/input";
import { Label } from "../../components/ui/label";
import { Tooltip } from "../../components/ui/tooltip";
import { detectXamppDataPath } from "../../platform/commands";
import { useSettingsStore } from "../../store/settings";
import { pickFolder } from "./pickFolder";
import { FIELD_LABEL, SettingsCard } from "./SettingsCard";

export function MysqlPathsCard() {
  const s = useSettingsStore();
  const locked = !s.isInitialized;

  const autoDetect = async () => {
    try {
      const path = await detectXamppDataPath();
      if (path) {
        s.setMysqlDataPath(path);
        toast.success(`Data path detected: ${path}`);
      } else {
        toast.error("Local environment (XAMPP/Laragon/WAMP) not found in common locations.");
      }
    } catch (error) {
      toast.error(`Auto-detect failed: ${String(error)}`);
    }
  };

  return (
    <SettingsCard title="MySQL System Paths" description="Required for fast physical (Raw) backups.">
      <div className="grid gap-2">
        <Label htmlFor="mysql-data-path" className={FIELD_LABEL}>
          MySQL Data Directory
        </Label>
        <div className="flex gap-2">
          <Input
            id="mysql-data-path"
            readOnly
            disabled={locked}
            value={s.mysqlDataPath}
            placeholder="e.g., C:\ProgramData\MySQL\MySQL Server 8.0\Data"
          />
          <Tooltip content="Select Folder">
            <Button
              variant="outline"
              size="icon"
              aria-label="Select Folder"
              disabled={locked}
              onClick={() => pickFolder(s.setMysqlDataPath)}>
              <FolderOpen className="h-4 w-4" />
            </Button>
          </Tooltip>
          <Button variant="outline" disabled={locked} onClick={autoDetect}>
            <Search className="h-4 w-4" />
            Auto-Detect Environment
          </Button>
        </div>
        <p className="text-xs text-muted-foreground">
          This is typically the folder containing your database folders (e.g., <code>mysql</code>, <code>sys</code>,
          and your own databases).
        </p>
      </div>
    </SettingsCard>
  );
}
