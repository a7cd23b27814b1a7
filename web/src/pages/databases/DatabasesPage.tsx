import { Archive, Database, Loader2, RefreshCw, Server, TriangleAlert } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { Button } from "../../components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "../../components/ui/card";
import { Checkbox } from "../../components/ui/checkbox";
import { cn } from "../../components/ui/cn";
import { runManualBackup, type BackupMode } from "../../lib/manualBackup";
import { platformInfo } from "../../platform";
import {
  detectServices,
  listDatabases as listDatabasesCommand,
  listTables,
  type DatabaseInfo,
  type DetectedService,
  type TableInfo,
} from "../../platform/commands";
import { chooseFolder } from "../../platform/dialog";
import { connectionOf, loadedSettings, storedConnection, useSettingsStore } from "../../store/settings";
import { BackupDialog } from "./BackupDialog";
import { ConnectionField } from "./ConnectionField";
import { Explorer } from "./Explorer";
import { ServiceChip } from "./ServiceChip";

const HIDDEN_DATABASES = new Set(["information_schema", "mysql", "performance_schema", "sys", "phpmyadmin"]);

export function DatabasesPage() {
  const settings = useSettingsStore();
  const shown = useRef(true);

  const [services, setServices] = useState<DetectedService[]>([]);
  const [scanning, setScanning] = useState(false);
  const scanRunning = useRef(false);

  const [databases, setDatabases] = useState<DatabaseInfo[]>([]);
  const [loading, setLoading] = useState(false);
  const [connectionError, setConnectionError] = useState("");
  const [selected, setSelected] = useState<string[]>([]);

  const [explorer, setExplorer] = useState({ open: false, name: "", loading: false, tables: [] as TableInfo[] });
  const explorerRequest = useRef(0);

  const [backupNames, setBackupNames] = useState<string[]>([]);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [mode, setMode] = useState<BackupMode>("sql");
  const [compress, setCompress] = useState(settings.compressBackups);
  const [processing, setProcessing] = useState(false);

  // The dialog's box starts from the setting and follows every change of it.
  useEffect(() => setCompress(settings.compressBackups), [settings.compressBackups]);

  const scanServices = async () => {
    if (scanRunning.current) return;
    scanRunning.current = true;
    setScanning(true);
    try {
      const found = await detectServices();
      if (shown.current) setServices(found);
    } catch (error) {
      console.error("Failed to detect services:", error);
    } finally {
      scanRunning.current = false;
      if (shown.current) setScanning(false);
    }
  };

  useEffect(() => {
    shown.current = true;
    void scanServices();
    return () => {
      shown.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const pickService = (service: DetectedService) => {
    settings.setPort(service.port);
    toast.info(`Set port to ${service.port} for ${service.name}`);
  };

  const listDatabases = async () => {
    setLoading(true);
    setConnectionError("");
    try {
      const args = await storedConnection();
      const found = await listDatabasesCommand(args);
      if (shown.current) {
        const listed = found.filter((db) => !HIDDEN_DATABASES.has(db.name.toLowerCase()));
        setDatabases(listed);
        // Only names the server still lists stay ticked.
        const names = new Set(listed.map((db) => db.name));
        setSelected((current) => current.filter((name) => names.has(name)));
        toast.success(`Connected to ${args.host}`);
      }
    } catch (error) {
      if (shown.current) {
        setConnectionError(String(error));
        setDatabases([]);
        setSelected([]);
      }
    } finally {
      if (shown.current) setLoading(false);
    }
  };

  const openExplorer = async (name: string) => {
    const request = ++explorerRequest.current;
    setExplorer({ open: true, name, loading: true, tables: [] });
    const current = () => shown.current && request === explorerRequest.current;
    try {
      const tables = await listTables(await storedConnection(), name);
      if (current()) setExplorer((e) => ({ ...e, tables }));
    } catch (error) {
      if (current()) {
        toast.error(`Failed to fetch tables: ${String(error)}`);
        setExplorer((e) => ({ ...e, open: false }));
      }
    } finally {
      if (current()) setExplorer((e) => ({ ...e, loading: false }));
    }
  };

  const closeExplorer = () => {
    explorerRequest.current++;
    setExplorer((e) => ({ ...e, open: false, loading: false }));
  };

  const openBackup = (names: string[]) => {
    setBackupNames(names);
    if (names.length > 1) setMode("sql");
    setDialogOpen(true);
  };

  const toggle = (name: string, on: boolean) =>
    setSelected((current) => (on ? [...current, name] : current.filter((n) => n !== name)));

  const allSelected = databases.length > 0 && databases.every((db) => selected.includes(db.name));

  const chooseBackupFolder = async () => {
    try {
      const folder = await chooseFolder();
      if (folder) settings.setBackupPath(folder);
    } catch (error) {
      console.error("Failed to open the folder chooser:", error);
    }
  };

  const startBackup = async () => {
    if (backupNames.length === 0 || !useSettingsStore.getState().backupPath) return;
    setProcessing(true);
    let s;
    try {
      s = await loadedSettings();
    } catch (error) {
      if (shown.current) {
        toast.error(`Backup failed: ${String(error)}`);
        setProcessing(false);
      }
      return;
    }
    const good = await runManualBackup(
      {
        names: backupNames,
        mode,
        compress,
        autoVerify: s.autoVerify,
        backupPath: s.backupPath,
        mysqlDataPath: s.mysqlDataPath,
        connection: connectionOf(s),
        separator: platformInfo().pathSeparator,
      },
      () => shown.current,
    );
    if (!shown.current) return;
    if (good) {
      setDialogOpen(false);
      setBackupNames([]);
      setSelected([]);
    }
    setProcessing(false);
  };

  const busy = loading || scanning;
  // The fields show the stored values and take edits only once those have been read.
  const locked = !settings.isInitialized;

  return (
    <div className="space-y-6">
      <div className="flex items-center justify-between">
        <h1 className="text-3xl font-bold tracking-tight">Databases</h1>
        <Button variant="outline" onClick={() => void scanServices()} disabled={scanning}>
          <RefreshCw className={cn("h-4 w-4", scanning && "animate-spin")} />
          {scanning ? "Scanning..." : "Refresh Services"}
        </Button>
      </div>

      <div className="flex flex-wrap items-center gap-2" data-testid="services">
        <span className="flex items-center gap-1 text-sm font-semibold text-muted-foreground">
          <Server className="h-4 w-4" />
          Services
        </span>
        {scanning ? (
          <span className="text-sm text-muted-foreground">Scanning services...</span>
        ) : services.length === 0 ? (
          <span className="text-sm text-muted-foreground">None detected</span>
        ) : (
          services.map((service, i) => <ServiceChip key={`${i}-${service.name}`} service={service} onPick={pickService} />)
        )}
      </div>

      <Card>
        <CardContent className="grid gap-4 pt-6 md:grid-cols-5">
          <ConnectionField id="db-host" label="Host" value={settings.host} disabled={locked} onChange={settings.setHost} />
          <ConnectionField
            id="db-port"
            label="Port"
            type="number"
            value={Number.isNaN(settings.port) ? "" : String(settings.port)}
            disabled={locked}
            onChange={settings.setPort}
          />
          <ConnectionField id="db-user" label="Username" value={settings.user} disabled={locked} onChange={settings.setUser} />
          <ConnectionField
            id="db-password"
            label="Password"
            type="password"
            placeholder="None"
            value={settings.password}
            disabled={locked}
            onChange={settings.setPassword}
          />
          <div className="flex items-end">
            <Button className="w-full" onClick={() => void listDatabases()} disabled={busy}>
              {loading ? "Connecting..." : scanning ? "Detecting Environment..." : "Check Databases"}
            </Button>
          </div>
        </CardContent>
      </Card>

      {connectionError && (
        <div className="flex gap-3 rounded-md border border-destructive/50 bg-destructive/10 p-4 text-destructive" role="alert">
          <TriangleAlert className="mt-0.5 h-5 w-5 shrink-0" />
          <div>
            <div className="font-semibold">Connection Error</div>
            <div className="whitespace-pre-wrap text-sm" data-testid="connection-error">
              {connectionError}
            </div>
          </div>
        </div>
      )}

      {loading ? (
        <div className="flex items-center justify-center gap-2 py-12 text-muted-foreground">
          <Loader2 className="h-5 w-5 animate-spin" />
          Establishing connection and fetching databases...
        </div>
      ) : (
        databases.length > 0 && (
          <Card>
            <CardHeader className="flex flex-row items-center justify-between space-y-0">
              <CardTitle>Available Databases ({databases.length})</CardTitle>
              <div className="flex gap-2">
                <Button variant="outline" size="sm" onClick={() => setSelected(allSelected ? [] : databases.map((d) => d.name))}>
                  {allSelected ? "Deselect All" : "Select All"}
                </Button>
                {selected.length > 0 && (
                  <Button size="sm" onClick={() => openBackup([...selected])}>
                    <Archive className="h-4 w-4" />
                    Backup Selected ({selected.length})
                  </Button>
                )}
              </div>
            </CardHeader>
            <CardContent>
              <ul className="divide-y">
                {databases.map((db) => {
                  const isSelected = selected.includes(db.name);
                  return (
                    <li key={db.name} className="flex items-center gap-3 py-3" data-testid="database-row" data-name={db.name}>
                      <Checkbox
                        checked={isSelected}
                        aria-label={`Select ${db.name}`}
                        onCheckedChange={(state) => toggle(db.name, state === true)}
                      />
                      <Database className="h-4 w-4 text-muted-foreground" />
                      <button type="button" className="font-medium hover:underline" onClick={() => void openExplorer(db.name)}>
                        {db.name}
                      </button>
                      <span className="text-sm text-muted-foreground">{db.tables_count} tables</span>
                      <span className="text-sm text-muted-foreground">{db.size_mb.toFixed(2)} MB</span>
                      {isSelected && (
                        <span className="rounded-full bg-primary/15 px-2 py-0.5 text-xs font-semibold text-primary">Selected</span>
                      )}
                      <Button variant="outline" size="sm" className="ml-auto" onClick={() => openBackup([db.name])}>
                        Backup
                      </Button>
                    </li>
                  );
                })}
              </ul>
            </CardContent>
          </Card>
        )
      )}

      <BackupDialog
        open={dialogOpen}
        names={backupNames}
        mode={mode}
        compress={compress}
        processing={processing}
        backupPath={settings.backupPath}
        onMode={setMode}
        onCompress={setCompress}
        onChooseFolder={() => void chooseBackupFolder()}
        onStart={() => void startBackup()}
        onClose={() => setDialogOpen(false)}
      />
      <Explorer {...explorer} onClose={closeExplorer} />
    </div>
  );
}
