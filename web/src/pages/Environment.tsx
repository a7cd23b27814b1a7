import { Check, CircleCheck, Download, LayoutDashboard, Link2, Loader2, Server, ShieldCheck, X } from "lucide-react";
import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { Button } from "../components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../components/ui/card";
import { cn } from "../components/ui/cn";
import { setupConfigUrl } from "../lib/setupConfig";
import type { DetectedEnvironments } from "../platform/commands";
import { useInstallerStore } from "../store/installer";

/**
 * Whether an install failed because the system refused access: the Windows texts and their Linux
 * counterparts. The error number must end there, so "os error 53" is not taken for 5.
 */
const refusedAccess = (error: string): boolean =>
  error.includes("Access is denied") || error.includes("Permission denied") || /os error (5|13)(?!\d)/.test(error);

const STACKS: { key: keyof DetectedEnvironments; label: string }[] = [
  { key: "laragon", label: "Laragon" },
  { key: "xampp", label: "XAMPP" },
  { key: "wamp", label: "WAMP" },
];

const STEPS = [
  "Downloads the official Laragon Installer.",
  "Runs the installer (you can choose any folder).",
  "Automatically detects the folder after you finish.",
  "Installs PHP 8.3 and phpMyAdmin into that folder.",
  "Updates your Windows PATH variables.",
];

const COMPONENTS = [
  { component: "laragon", label: "Laragon" },
  { component: "php", label: "PHP 8.3" },
  { component: "phpmyadmin", label: "phpMyAdmin" },
];

/** Runs one install from the page's button; it ends, with its toast, even after the page has gone. */
async function runSetup() {
  const installer = useInstallerStore.getState();
  try {
    await installer.startInstall(setupConfigUrl());
    if (useInstallerStore.getState().status !== "Cancelled") toast.success("Environment setup completed successfully!");
  } catch (error) {
    const text = String(error);
    if (text === "Cancelled") {
      toast.info("Installation cancelled.");
      return;
    }
    console.error("Environment setup failed:", error);
    toast.error(refusedAccess(text) ? "Permission Denied: Please run this application as Administrator!" : `Installation failed: ${text}`);
  }
}

function DetectedOverlay({ found, onSetup }: { found: DetectedEnvironments; onSetup(): void }) {
  const navigate = useNavigate();
  return (
    <div data-testid="environments-overlay" className="absolute inset-0 z-20 flex items-start justify-center overflow-y-auto bg-background/95 p-8 backdrop-blur-sm">
      <div className="w-full max-w-3xl space-y-8 py-8 text-center">
        <div className="space-y-3">
          <h2 className="text-4xl font-bold tracking-tight">
            Environments <span className="text-primary">Detected.</span>
          </h2>
          <p className="mx-auto max-w-xl text-muted-foreground">
            We've scanned your system and found existing development environments. Tarnwick can work with any of these.
          </p>
        </div>

        <div className="grid grid-cols-3 gap-4">
          {STACKS.map(({ key, label }) => {
            const lit = found[key];
            return (
              <div
                key={key}
                data-testid="environment-tile"
                data-detected={lit}
                className={cn(
                  "flex flex-col items-center gap-3 rounded-lg border p-6 transition-opacity",
                  lit ? "border-primary bg-primary/10" : "opacity-40",
                )}
              >
                <Server className={cn("h-8 w-8", lit ? "text-primary" : "text-muted-foreground")} />
                <span className="font-semibold">{label}</span>
                {lit ? (
                  <Check aria-label="found" className="h-5 w-5 text-green-600" />
                ) : (
                  <X aria-label="not found" className="h-5 w-5 text-muted-foreground" />
                )}
              </div>
            );
          })}
        </div>

        <div className="grid gap-4 sm:grid-cols-2">
          <button
            type="button"
            onClick={() => navigate("/")}
            className="flex flex-col items-start gap-2 rounded-lg border bg-card p-5 text-left transition-colors hover:border-primary"
          >
            <span className="flex items-center gap-2 font-semibold">
              <LayoutDashboard className="h-4 w-4" />
              Go to Dashboard
            </span>
            <span className="text-sm text-muted-foreground">Everything is ready. Start managing your databases now.</span>
          </button>
          <button
            type="button"
            onClick={onSetup}
            className="flex flex-col items-start gap-2 rounded-lg border bg-card p-5 text-left transition-colors hover:border-primary"
          >
            <span className="flex items-center gap-2 font-semibold">
              <Download className="h-4 w-4" />
              Setup Laragon
            </span>
            <span className="text-sm text-muted-foreground">You can still install Laragon to use our optimized engine.</span>
          </button>
        </div>

        <div className="flex justify-center gap-6 text-sm text-muted-foreground">
          <span className="flex items-center gap-1.5">
            <ShieldCheck className="h-4 w-4 text-green-600" />
            System Healthy
          </span>
          <span className="flex items-center gap-1.5">
            <Link2 className="h-4 w-4 text-primary" />
            Automatic Link Active
          </span>
        </div>
      </div>
    </div>
  );
}

function ProgressCard() {
  const { status, progress, currentComponent } = useInstallerStore();
  return (
    <Card data-testid="install-progress">
      <CardContent className="space-y-4 pt-6">
        <div className="flex items-start justify-between gap-4">
          <div>
            <p className="font-bold" data-testid="install-status">
              {status}
            </p>
            <p className="text-sm text-muted-foreground">Installing Components...</p>
          </div>
          <span className="text-lg font-semibold" data-testid="install-percent">
            {progress}%
          </span>
        </div>
        <div className="h-2 w-full overflow-hidden rounded-full bg-secondary">
          <div
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={progress}
            className="h-full bg-primary transition-all"
            style={{ width: `${Math.min(Math.max(progress, 0), 100)}%` }}
          />
        </div>
        <div className="flex flex-wrap gap-2">
          {COMPONENTS.map(({ component, label }) => {
            const active = currentComponent === component;
            return (
              <span
                key={component}
                data-testid="component-chip"
                data-active={active}
                className={cn(
                  "rounded-full border px-3 py-1 text-xs font-medium",
                  active ? "border-primary bg-primary text-primary-foreground" : "text-muted-foreground",
                )}
              >
                {label}
              </span>
            );
          })}
        </div>
        <Button variant="outline" onClick={() => void useInstallerStore.getState().cancelInstall()}>
          Cancel Installation
        </Button>
      </CardContent>
    </Card>
  );
}

export function EnvironmentPage() {
  const { installing, progress, status, detectedEnvironments } = useInstallerStore();
  // Set on every opening of the page; the overlay may show only while it stays set.
  const [overlayAllowed, setOverlayAllowed] = useState(true);

  useEffect(() => {
    void useInstallerStore.getState().checkEnvironments();
  }, []);

  const found = detectedEnvironments;
  const showOverlay = overlayAllowed && !installing && found !== null && (found.laragon || found.xampp || found.wamp);
  const completed = !installing && progress === 100 && status !== "Cancelled" && !status.startsWith("Error: ");

  const start = () => {
    setOverlayAllowed(false);
    void runSetup();
  };

  return (
    <div className="relative min-h-full">
      {showOverlay && <DetectedOverlay found={found} onSetup={() => setOverlayAllowed(false)} />}

      <div className="space-y-6">
        <div>
          <h1 className="text-3xl font-bold tracking-tight">Environment Setup</h1>
          <p className="text-muted-foreground">
            Configure your development environment with one click. This will install Laragon, PHP, and phpMyAdmin.
          </p>
        </div>

        <Card>
          <CardHeader>
            <CardTitle>Automatic Installation</CardTitle>
            <CardDescription>The app will download the installer and guide you through the process.</CardDescription>
          </CardHeader>
          <CardContent className="space-y-6">
            <div className="rounded-md border bg-secondary/40 p-4">
              <p className="mb-2 text-sm font-semibold">How it works:</p>
              <ul className="space-y-1.5 text-sm text-muted-foreground">
                {STEPS.map((step) => (
                  <li key={step} className="flex items-start gap-2">
                    <Check className="mt-0.5 h-4 w-4 shrink-0 text-primary" />
                    {step}
                  </li>
                ))}
              </ul>
            </div>
            <Button className="w-full" disabled={installing} onClick={start}>
              {installing ? (
                <>
                  <Loader2 className="h-4 w-4 animate-spin" />
                  Installation in Progress...
                </>
              ) : (
                <>
                  <Download className="h-4 w-4" />
                  Start Full Setup
                </>
              )}
            </Button>
          </CardContent>
        </Card>

        {installing && <ProgressCard />}

        {completed && (
          <div data-testid="install-complete" className="flex items-center gap-3 rounded-lg border border-green-600/40 bg-green-600/10 p-4 text-sm">
            <CircleCheck className="h-5 w-5 shrink-0 text-green-600" />
            Installation completed successfully! You can now start using Laragon.
          </div>
        )}
      </div>
    </div>
  );
}
