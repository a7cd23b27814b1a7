import { Minimize2, Monitor, Power } from "lucide-react";
import { useSettingsStore } from "../../store/settings";
import { CheckRow } from "./CheckRow";
import { SettingsCard } from "./SettingsCard";

export function SystemCard() {
  const s = useSettingsStore();
  const locked = !s.isInitialized;
  return (
    <SettingsCard title="System & Background" description="Manage how the application runs on your system.">
      <CheckRow
        id="run-on-startup"
        icon={<Power className="h-4 w-4" />}
        label="Launch Tarnwick on system startup"
        hint="Automatically start the application when you log in to Windows."
        checked={s.runOnStartup}
        disabled={locked}
        onChange={(on) => {
          // The store runs the second after the first has ended: both touch the autostart entry.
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
        disabled={locked}
        onChange={(on) => void s.setMinimizeToTray(on)}
      />
      <CheckRow
        id="start-minimized"
        icon={<Monitor className="h-4 w-4" />}
        label="Start minimized in tray"
        hint="Launch the application directly into the system tray on startup."
        checked={s.startMinimized}
        disabled={locked || !s.runOnStartup}
        onChange={(on) => void s.setStartMinimized(on)}
      />
    </SettingsCard>
  );
}
