import { Monitor, Palette } from "lucide-react";
import { cn } from "../../components/ui/cn";
import { Label } from "../../components/ui/label";
import { Separator } from "../../components/ui/separator";
import { useSettingsStore } from "../../store/settings";
import { FIELD_LABEL, SettingsCard } from "./SettingsCard";

const COLOR_SWATCHES = [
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

export function AppearanceCard() {
  const s = useSettingsStore();
  const locked = !s.isInitialized;
  return (
    <SettingsCard title="Appearance" description="Customize the application's primary theme color.">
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
                disabled={locked}
                onClick={() => s.setPrimaryColor(c.value)}
                className="flex flex-col items-center gap-1.5 disabled:cursor-not-allowed disabled:opacity-50"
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
              disabled={locked}
              onClick={() => s.setWindowSizeMode(size.mode)}
              className={cn(
                "rounded-lg border-2 p-3 text-left transition-colors disabled:cursor-not-allowed disabled:opacity-50",
                s.windowSizeMode === size.mode ? "border-primary" : "border-border hover:border-muted-foreground",
              )}
            >
              <div className="text-sm font-semibold">{size.title}</div>
              <div className="text-xs text-muted-foreground">{size.line}</div>
            </button>
          ))}
        </div>
      </div>
    </SettingsCard>
  );
}
