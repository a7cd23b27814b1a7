import { Input } from "../../components/ui/input";
import { Label } from "../../components/ui/label";
import { useSettingsStore } from "../../store/settings";
import { FIELD_LABEL, SettingsCard } from "./SettingsCard";

export function CredentialsCard() {
  const s = useSettingsStore();
  return (
    <SettingsCard title="Connection Credentials" description="Default credentials used for all database operations.">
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
    </SettingsCard>
  );
}
