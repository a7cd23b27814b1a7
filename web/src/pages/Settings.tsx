import { Loader2, RefreshCw, Shield, TriangleAlert } from "lucide-react";
import { Button } from "../components/ui/button";
import { Separator } from "../components/ui/separator";
import { useSettingsStore } from "../store/settings";
import { AppearanceCard } from "./settings/AppearanceCard";
import { BackupCard } from "./settings/BackupCard";
import { CredentialsCard } from "./settings/CredentialsCard";
import { MysqlPathsCard } from "./settings/MysqlPathsCard";
import { SystemCard } from "./settings/SystemCard";

/** Until the stored settings are read the controls take no edit; this says why. */
function LoadState() {
  const { isInitialized, initializeFailed, initializeError, initializing, initialize } = useSettingsStore();
  if (isInitialized) return null;
  if (!initializeFailed) {
    return (
      <div className="flex items-center gap-2 text-sm text-muted-foreground" data-testid="settings-loading">
        <Loader2 className="h-4 w-4 animate-spin" />
        Loading settings...
      </div>
    );
  }
  return (
    <div className="flex gap-3 rounded-md border border-destructive/50 bg-destructive/10 p-4 text-destructive" role="alert">
      <TriangleAlert className="mt-0.5 h-5 w-5 shrink-0" />
      <div className="grid flex-1 gap-2">
        <div className="font-semibold">Settings could not be loaded</div>
        <div className="whitespace-pre-wrap text-sm" data-testid="settings-load-error">
          {initializeError}
        </div>
        <p className="text-sm">Nothing is changed until they are loaded.</p>
      </div>
      <Button variant="outline" className="self-start" disabled={initializing} onClick={() => void initialize()}>
        <RefreshCw className={initializing ? "h-4 w-4 animate-spin" : "h-4 w-4"} />
        {initializing ? "Loading..." : "Try Again"}
      </Button>
    </div>
  );
}

export function Settings() {
  const isInitialized = useSettingsStore((s) => s.isInitialized);
  return (
    <div className="mx-auto max-w-4xl space-y-6" data-initialized={isInitialized}>
      <div>
        <h1 className="text-3xl font-bold tracking-tight">Settings</h1>
        <p className="text-muted-foreground">Manage your backup preferences and connection details.</p>
      </div>
      <Separator />
      <LoadState />
      <SystemCard />
      <BackupCard />
      <AppearanceCard />
      <MysqlPathsCard />
      <CredentialsCard />
      <div className="flex items-center gap-2 rounded-lg border bg-secondary/40 p-4 text-sm text-muted-foreground">
        <Shield className="h-4 w-4" />
        Your credentials are stored locally on your machine.
      </div>
    </div>
  );
}
