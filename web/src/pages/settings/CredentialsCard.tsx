import type { ReactNode } from "react";
import { Input } from "../../components/ui/input";
import { Label } from "../../components/ui/label";
import { useSettingsStore } from "../../store/settings";
import { FIELD_LABEL, SettingsCard } from "./SettingsCard";

function Field({ id, label, children }: { id: string; label: string; children: ReactNode }) {
  return (
    <div className="grid gap-2">
      <Label htmlFor={id} className={FIELD_LABEL}>
        {label}
      </Label>
      {children}
    </div>
  );
}

/** Every keystroke in these fields writes all the settings rows. */
export function CredentialsCard() {
  const s = useSettingsStore();
  const locked = !s.isInitialized;
  return (
    <SettingsCard title="Connection Credentials" description="Default credentials used for all database operations.">
      <div className="grid grid-cols-2 gap-4">
        <Field id="host" label="Host">
          <Input id="host" disabled={locked} value={s.host} onChange={(e) => s.setHost(e.target.value)} />
        </Field>
        <Field id="port" label="Port">
          <Input
            id="port"
            disabled={locked}
            type="number"
            value={Number.isNaN(s.port) ? "" : s.port}
            onChange={(e) => s.setPort(e.target.value)}
          />
        </Field>
        <Field id="user" label="Username">
          <Input id="user" disabled={locked} value={s.user} onChange={(e) => s.setUser(e.target.value)} />
        </Field>
        <Field id="password" label="Password">
          <Input
            id="password"
            disabled={locked}
            type="password"
            placeholder="••••••••"
            value={s.password}
            onChange={(e) => s.setPassword(e.target.value)}
          />
        </Field>
      </div>
    </SettingsCard>
  );
}
