import { Shield } from "lucide-react";
import { Separator } from "../components/ui/separator";
import { useSettingsStore } from "../store/settings";
import { AppearanceCard } from "./settings/AppearanceCard";
import { BackupCard } from "./settings/BackupCard";
import { CredentialsCard } from "./settings/CredentialsCard";
import { MysqlPathsCard } from "./settings/MysqlPathsCard";
import { SystemCard } from "./settings/SystemCard";

export function Settings() {
  const isInitialized = useSettingsStore((s) => s.isInitialized);
  return (
    <div className="mx-auto max-w-4xl space-y-6" data-initialized={isInitialized}>
      <div>
        <h1 className="text-3xl font-bold tracking-tight">Settings</h1>
        <p className="text-muted-foreground">Manage your backup preferences and connection details.</p>
      </div>
      <Separator />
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
