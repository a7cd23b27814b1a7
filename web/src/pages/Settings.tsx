import { FolderOpen, Minimize2, Monitor, Palette, Power, Search, Shield, ShieldCheck } from "lucide-react";
import type { ReactNode } from "react";
import { toast } from "sonner";
import { Button } from "../components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../components/ui/card";
import { Checkbox } from "../components/ui/checkbox";
import { cn } from "../components/ui/cn";
import { Input } from "../components/ui/input";
import { Label } from "../components/ui/label";
import { Separator } from "../components/ui/separator";
import { Tooltip } from "../components/ui/tooltip";
import { invoke } from "../platform";
import { open } from "../platform/dialog";
import { useSettingsStore } from "../store/settings";

export const COLOR_SWATCHES = [
  { name: "Teal", value: "188.7 94.5% 30%", swatch: "#047481" },
  { name: "Blue", value: "221.2 83.2% 53.3%", swatch: "#3b82f6" },
  { name: "Indigo", value: "239 84% 67%", swatch: "#818cf8" },
  { name: "Rose", value: "346.8 77.2% 49.8%", swatch: "#e11d48" },
  { name: "Orange", value: "24.6 95% 53.1%", swatch: "#f97316" },
  { name: "Green", value: "142.1 76.2% 36.3%", swatch: "#16a34a" },
  { name: "Slate", value: "var(--user-slate)", swatch: "#1e293b" },
] as const;

const WINDOW_SIZES = [
  { title: "Suitable", line: "Smart size for your screen", mode: "suitable" },
  { title: "Fixed", line: "Classic 1024x768 size", mode: "fixed" },
  { title: "Maximized", line: "Fill the entire screen", mode: "maximized" },
] as const;

const FIELD_LABEL = "text-xs font-semibold uppercase tracking-wide text-muted-foreground";

/** The folder chooser; only a single path text counts as an answer. */
async function chooseFolder(): Promise<string | null> {
  const answer = await open({ directory: true, multiple: false });
  return typeof answer === "string" ? answer : null;
}

function CheckRow(props: {
  id: string;
  icon?: ReactNode;
  label: string;
  hint: string;
  checked: boolean;
  disabled?: boolean;
  onChange(on: boolean): void;
}) {
  return (
    <div className={cn("flex items-start gap-3", props.disabled && "pointer-events-none opacity-50")}>
      <Checkbox
        id={props.id}
        checked={props.checked}
        disabled={props.disabled}
        onCheckedChange={(state) => props.onChange(state === true)}
        className="mt-0.5"
      />
      <div className="grid gap-1">
        <Label htmlFor={props.id} className="flex cursor-pointer items-center gap-2">
          {props.icon}
          {props.label}
        </Label>
        <p className="text-sm text-muted-foreground">{props.hint}</p>
      </div>
    </div>
  );
}

function Section({ title, description, children }: { title: string; description: string; children: ReactNode }) {
  return (
    <Card>
      <CardHeader>
        <CardTitle>{title}</CardTitle>
        <CardDescription>{description}</CardDescription>
      </CardHeader>
      <CardContent className="space-y-6">{children}</CardContent>
    </Card>
  );
}

export function Settings() {
  const s = useSettingsStore();

  const pickFolder = async (apply: (path: string) => void) => {
    try {
      const path = await chooseFolder();
      if (path) apply(path);
    } catch (error) {
      console.error("Failed to open the folder chooser:", error);
    }
  };

  const autoDetect = async () => {
    try {
      const path = await invoke<string | null>("detect_xampp_data_path");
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
    <div className="mx-auto max-w-4xl space-y-6" data-initialized={s.isInitialized}>
      <div>
        <h1 className="text-3xl font-bold tracking-tight">Settings</h1>
        <p className="text-muted-foreground">Manage your backup preferences and connection details.</p>
      </div>
      <Separator />

      <Section title="System & Background" description="Manage how the application runs on your system.">
        <CheckRow
          id="run-on-startup"
          icon={<Power className="h-4 w-4" />}
          label="Launch Tarnwick on system startup"
          hint="Automatically start the application when you log in to Windows."
          checked={s.runOnStartup}
          onChange={(on) => {
            void s.setRunOnStartup(on);
            if (!on) void s.setStartMinimized(false);
          }}
        />
        <CheckRow
          id="minimize-to-tray"
          icon={<Minimize2 className="h-4 w-4" />}
          label="Minimize to tray instead of closing"
          hint={'When you click the "X" button, the app will hide in the system tray.'}
          checked={s.minimizeToTray}
          onChange={(on) => void s.setMinimizeToTray(on)}
        />
        <CheckRow
          id="start-minimized"
          icon={<Monitor className="h-4 w-4" />}
          label="Start minimized in tray"
          hint="Launch the application directly into the system tray on startup."
          checked={s.startMinimized}
          disabled={!s.runOnStartup}
          onChange={(on) => void s.setStartMinimized(on)}
        />
      </Section>

      <Section title="Backup Configuration" description="Configure where and how your backups are stored.">
        <div className="grid gap-2">
          <Label htmlFor="backup-path" className={FIELD_LABEL}>
            Default Backup Destination
          </Label>
          <div className="flex gap-2">
            <Input id="backup-path" readOnly value={s.backupPath} placeholder="No path selected" />
            <Button variant="outline" size="icon" aria-label="Choose backup folder" onClick={() => pickFolder(s.setBackupPath)}>
              <FolderOpen className="h-4 w-4" />
            </Button>
          </div>
        </div>
        <CheckRow
          id="compress"
          label="Enable Backup Compression (Gzip)"
          hint="Automatically compress .sql files to save disk space."
          checked={s.compressBackups}
          onChange={s.setCompressBackups}
        />
        <CheckRow
          id="auto-verify"
          icon={<ShieldCheck className="h-4 w-4" />}
          label="Auto-Verify backups after completion"
          hint="Automatically run a health check on every new backup."
          checked={s.autoVerify}
          onChange={s.setAutoVerify}
        />
      </Section>

      <Section title="Appearance" description="Customize the application's primary theme color.">
        <div className="grid gap-3">
          <Label className={cn(FIELD_LABEL, "flex items-center gap-2")}>
            <Palette className="h-4 w-4" />
            Primary Theme Color
          </Label>
          <div className="flex flex-wrap gap-4">
            {COLOR_SWATCHES.map((c) => {
              const chosen = s.primaryColor === c.value;
              return (
                <button
                  key={c.name}
                  type="button"
                  data-testid={`swatch-${c.name}`}
                  aria-pressed={chosen}
                  onClick={() => s.setPrimaryColor(c.value)}
                  className="flex flex-col items-center gap-1.5"
                >
                  <span
                    className={cn(
                      "flex h-10 w-10 items-center justify-center rounded-full border-2",
                      chosen ? "border-primary ring-2 ring-primary ring-offset-2" : "border-transparent",
                    )}
                    style={{ backgroundColor: c.swatch }}
                  >
                    {chosen && <span className="h-2.5 w-2.5 rounded-full bg-white" />}
                  </span>
                  <span className="text-xs text-muted-foreground">{c.name}</span>
                </button>
              );
            })}
          </div>
        </div>
        <Separator />
        <div className="grid gap-3">
          <Label className={cn(FIELD_LABEL, "flex items-center gap-2")}>
            <Monitor className="h-4 w-4" />
            Startup Window Size
          </Label>
          <div className="grid grid-cols-3 gap-3">
            {WINDOW_SIZES.map((size) => (
              <button
                key={size.mode}
                type="button"
                data-testid={`window-size-${size.mode}`}
                aria-pressed={s.windowSizeMode === size.mode}
                onClick={() => s.setWindowSizeMode(size.mode)}
                className={cn(
                  "rounded-lg border-2 p-3 text-left transition-colors",
                  s.windowSizeMode === size.mode ? "border-primary" : "border-border hover:border-muted-foreground",
                )}
              >
                <div className="text-sm font-semibold">{size.title}</div>
                <div className="text-xs text-muted-foreground">{size.line}</div>
              </button>
            ))}
          </div>
        </div>
      </Section>

      <Section title="MySQL System Paths" description="Required for fast physical (Raw) backups.">
        <div className="grid gap-2">
          <Label htmlFor="mysql-data-path" className={FIELD_LABEL}>
            MySQL Data Directory
          </Label>
          <div className="flex gap-2">
            <Input
              id="mysql-data-path"
              readOnly
              value={s.mysqlDataPath}
              placeholder="e.g., C:\ProgramData\MySQL\MySQL Server 8.0\Data"
            />
            <Tooltip content="Select Folder">
              <Button variant="outline" size="icon" aria-label="Select Folder" onClick={() => pickFolder(s.setMysqlDataPath)}>
                <FolderOpen className="h-4 w-4" />
              </Button>
            </Tooltip>
            <Button variant="outline" onClick={autoDetect}>
              <Search className="h-4 w-4" />
              Auto-Detect Environment
            </Button>
          </div>
          <p className="text-xs text-muted-foreground">
            This is typically the folder containing your database folders (e.g., <code>mysql</code>, <code>sys</code>,
            and your own databases).
          </p>
        </div>
      </Section>

      <Section title="Connection Credentials" description="Default credentials used for all database operations.">
        <div className="grid grid-cols-2 gap-4">
          <div className="grid gap-2">
            <Label htmlFor="host" className={FIELD_LABEL}>
              Host
            </Label>
            <Input id="host" value={s.host} onChange={(e) => s.setHost(e.target.value)} />
          </div>
          <div className="grid gap-2">
            <Label htmlFor="port" className={FIELD_LABEL}>
              Port
            </Label>
            <Input
              id="port"
              type="number"
              value={Number.isNaN(s.port) ? "" : s.port}
              onChange={(e) => s.setPort(e.target.value)}
            />
          </div>
          <div className="grid gap-2">
            <Label htmlFor="user" className={FIELD_LABEL}>
              Username
            </Label>
            <Input id="user" value={s.user} onChange={(e) => s.setUser(e.target.value)} />
          </div>
          <div className="grid gap-2">
            <Label htmlFor="password" className={FIELD_LABEL}>
              Password
            </Label>
            <Input
              id="password"
              type="password"
              placeholder="••••••••"
              value={s.password}
              onChange={(e) => s.setPassword(e.target.value)}
            />
          </div>
        </div>
      </Section>

      <div className="flex items-center gap-2 rounded-lg border bg-secondary/40 p-4 text-sm text-muted-foreground">
        <Shield className="h-4 w-4" />
        Your credentials are stored locally on your machine.
      </div>
    </div>
  );
}
