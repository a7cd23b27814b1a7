import { Database, Lock, Server, ShieldCheck } from "lucide-react";
import { useEffect, useState } from "react";
import { closeSplashscreen, showSplashscreen, wasStartedMinimized } from "../platform/commands";
import { useSettingsStore } from "../store/settings";

export const SPLASH_STEPS = [
  { message: "Connecting to database services...", progress: 20 },
  { message: "Verifying security protocols...", progress: 45 },
  { message: "Loading backup configurations...", progress: 70 },
  { message: "Optimizing dashboard...", progress: 90 },
  { message: "Ready", progress: 100 },
] as const;
export const SPLASH_STEP_MS = 800;
export const SPLASH_CLOSE_DELAY_MS = 500;

const closeSplash = () =>
  closeSplashscreen().catch((error) => console.error("Failed to close splashscreen:", error));

export function Splash() {
  const [message, setMessage] = useState("Initializing Tarnwick...");
  const [progress, setProgress] = useState(0);
  // A failed settings load still hands over to the main window, with the default switches.
  const ready = useSettingsStore((s) => s.isInitialized || s.initializeFailed);
  const startMinimized = useSettingsStore((s) => s.startMinimized);

  // The splash window is transparent: only the rounded card shows.
  useEffect(() => {
    document.documentElement.style.background = "transparent";
    document.body.style.background = "transparent";
  }, []);

  useEffect(() => {
    wasStartedMinimized()
      .then((minimized) => {
        if (!minimized) {
          showSplashscreen().catch((error) => console.error("Failed to show splashscreen:", error));
        }
      })
      .catch((error) => console.error("Failed to read the start mode:", error));
  }, []);

  useEffect(() => {
    if (!ready) return;
    let cancelled = false;
    let interval: ReturnType<typeof setInterval> | undefined;
    let closing: ReturnType<typeof setTimeout> | undefined;

    // Without an answer the sequence runs as for a normal start: close_splashscreen leaves the
    // main window hidden by itself when the program was started minimised, and the splash
    // window never stays up for good.
    wasStartedMinimized()
      .catch((error) => {
        console.error("Failed to read the start mode:", error);
        return false;
      })
      .then((minimized) => {
        if (cancelled) return;
        if (minimized && startMinimized) {
          void closeSplash();
          return;
        }
        let step = 0;
        interval = setInterval(() => {
          if (step < SPLASH_STEPS.length) {
            setMessage(SPLASH_STEPS[step].message);
            setProgress(SPLASH_STEPS[step].progress);
            step += 1;
            return;
          }
          clearInterval(interval);
          closing = setTimeout(() => void closeSplash(), SPLASH_CLOSE_DELAY_MS);
        }, SPLASH_STEP_MS);
      });

    return () => {
      cancelled = true;
      clearInterval(interval);
      clearTimeout(closing);
    };
  }, [ready, startMinimized]);

  return (
    <div
      className="relative flex h-screen w-screen flex-col items-center justify-center gap-8 overflow-hidden rounded-2xl border border-slate-200 shadow-2xl"
      style={{ background: "#f8fafc", color: "#020817" }}
    >
      <div className="relative">
        <div className="absolute inset-0 rounded-3xl bg-primary opacity-30 blur-2xl" />
        <div className="relative flex h-24 w-24 items-center justify-center rounded-3xl bg-white shadow-lg">
          <ShieldCheck className="h-16 w-16 text-primary" width={64} height={64} />
        </div>
        <div className="absolute -right-4 -top-4 animate-bounce rounded-lg bg-white p-1.5 shadow">
          <Database className="h-4 w-4 text-primary" />
        </div>
        <div className="absolute -bottom-4 -left-4 animate-bounce rounded-lg bg-white p-1.5 shadow [animation-delay:300ms]">
          <Server className="h-4 w-4 text-primary" />
        </div>
        <div className="absolute -left-10 top-8 animate-pulse rounded-lg bg-white p-1.5 shadow">
          <Lock className="h-4 w-4 text-primary" />
        </div>
      </div>

      <div className="text-center">
        <h1 className="bg-gradient-to-b from-[#020817] to-[#020817]/60 bg-clip-text text-4xl font-bold text-transparent">
          Tarnwick
        </h1>
        <p className="mt-2 text-xs uppercase tracking-[0.3em] text-slate-500">Data Integrity &amp; Security</p>
      </div>

      <div className="w-64 space-y-3">
        <div className="h-1.5 w-full overflow-hidden rounded-full bg-slate-200">
          <div
            className="h-full rounded-full bg-primary transition-all duration-500 ease-out"
            style={{ width: `${progress}%` }}
            data-testid="splash-progress"
            data-progress={progress}
          />
        </div>
        <p className="animate-pulse text-center text-sm text-slate-600" data-testid="splash-message">
          {message}
        </p>
      </div>

      <p className="absolute bottom-6 font-mono text-[10px] text-slate-400">v1.0.0 | SECURE BOOT ENABLED</p>
    </div>
  );
}
