import { Activity, RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { PortInspector } from "../../components/PortInspector";
import { Button } from "../../components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../components/ui/card";
import { cn } from "../../components/ui/cn";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { Input } from "../../components/ui/input";
import { Label } from "../../components/ui/label";
import { checkPortStatus, fixPortConflict, killProcess as killProcessCommand, type PortStatus, type ServiceType } from "../../platform/commands";
import { CARD_PORTS, leadingNumber, PORT_REFUSED, REPORT_STEPS_MS, SERVICES, validPort, type KillTarget, type Service } from "./ports";
import { ServiceCard } from "./ServiceCard";

interface Report {
  open: boolean;
  port: number | null;
  expected: ServiceType | null;
  result: PortStatus | null;
  step: number;
}

interface PortDialog {
  open: boolean;
  service: Service | null;
  /** The field's text; an emptied field stands for 0. */
  text: string;
}

export function DiagnosticsPage() {
  const shown = useRef(true);
  const [statuses, setStatuses] = useState<Record<number, PortStatus | null>>({ 3306: null, 80: null });
  const [refreshes, setRefreshes] = useState(0);
  const [portDialog, setPortDialog] = useState<PortDialog>({ open: false, service: null, text: "3307" });
  const [customPort, setCustomPort] = useState("");
  const [report, setReport] = useState<Report>({ open: false, port: null, expected: null, result: null, step: 0 });
  const reportRequest = useRef(0);
  const stepTimers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const [killTarget, setKillTarget] = useState<KillTarget | null>(null);

  const cancelSteps = () => {
    for (const timer of stepTimers.current) clearTimeout(timer);
    stepTimers.current = [];
  };

  /** Asks for one port; a good answer for 3306 or 80 becomes that card's status. */
  const checkPort = async (port: number): Promise<PortStatus> => {
    const status = await checkPortStatus(port);
    if (shown.current && CARD_PORTS.includes(port)) setStatuses((s) => ({ ...s, [port]: status }));
    return status;
  };

  const refresh = async () => {
    setRefreshes((n) => n + 1);
    await Promise.all(
      CARD_PORTS.map((port) =>
        checkPort(port).catch((error) => {
          console.error(`Failed to check port ${port}:`, error);
          if (shown.current) toast.error(`Failed to check port ${port}`);
        }),
      ),
    );
    if (!shown.current) return;
    toast.success("System status updated.");
    setRefreshes((n) => n - 1);
  };

  useEffect(() => {
    shown.current = true;
    void refresh();
    return () => {
      shown.current = false;
      cancelSteps();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const openReport = async (port: number, expected: ServiceType | null) => {
    const request = ++reportRequest.current;
    cancelSteps();
    setReport({ open: true, port, expected, result: null, step: 0 });
    const current = () => shown.current && request === reportRequest.current;
    try {
      const result = await checkPort(port);
      if (!current()) return;
      setReport((r) => ({ ...r, result, step: 0 }));
      stepTimers.current = REPORT_STEPS_MS.map((ms, i) => setTimeout(() => setReport((r) => ({ ...r, step: i + 1 })), ms));
    } catch (error) {
      if (!current()) return;
      console.error(`Failed to identify the service on port ${port}:`, error);
      toast.error(`Error identifying service on port ${port}`);
      setReport((r) => ({ ...r, open: false }));
    }
  };

  const checkCustomPort = () => {
    const port = validPort(leadingNumber(customPort));
    if (port === null) {
      toast.error(PORT_REFUSED);
      return;
    }
    void openReport(port, null);
  };

  const killProcess = async () => {
    if (!killTarget) return;
    const { pid, name } = killTarget;
    try {
      await killProcessCommand(pid);
      if (!shown.current) return;
      toast.success(`Process ${name} (${pid}) terminated.`);
      setKillTarget(null);
      setReport((r) => ({ ...r, open: false }));
      void refresh();
    } catch (error) {
      if (shown.current) toast.error(`Failed to kill process: ${String(error)}`);
    }
  };

  const changePort = async () => {
    const service = portDialog.service;
    if (!service) return;
    // An emptied field is 0, and no server's file is ever rewritten to a port that cannot be.
    const newPort = validPort(portDialog.text === "" ? 0 : Number(portDialog.text));
    if (newPort === null) {
      toast.error(PORT_REFUSED);
      return;
    }
    try {
      const message = await fixPortConflict(service.type, service.port, newPort);
      if (!shown.current) return;
      toast.success(message);
      setPortDialog((d) => ({ ...d, open: false }));
      void refresh();
    } catch (error) {
      if (shown.current) toast.error(`Auto-fix failed: ${String(error)}`);
    }
  };

  const portTitle = portDialog.service?.title ?? "";

  return (
    <div className="space-y-6">
      <div className="flex items-center justify-between">
        <div>
          <h1 className="text-3xl font-bold tracking-tight">System Diagnostics</h1>
          <p className="text-muted-foreground">Monitor service ports and troubleshoot connection issues.</p>
        </div>
        <Button variant="outline" onClick={() => void refresh()} disabled={refreshes > 0}>
          <RefreshCw className={cn("h-4 w-4", refreshes > 0 && "animate-spin")} />
          Refresh Status
        </Button>
      </div>

      <div className="grid gap-6 md:grid-cols-2">
        {SERVICES.map((service) => (
          <ServiceCard
            key={service.port}
            service={service}
            status={statuses[service.port] ?? null}
            onKill={setKillTarget}
            onChangePort={(s) => setPortDialog({ open: true, service: s, text: String(s.port + 1) })}
            onIdentify={(s) => void openReport(s.port, s.type)}
          />
        ))}
      </div>

      <Card>
        <CardHeader>
          <CardTitle className="flex items-center gap-2">
            <Activity className="h-5 w-5" />
            Troubleshooting Guide
          </CardTitle>
        </CardHeader>
        <CardContent>
          <ul className="list-disc space-y-2 pl-5 text-sm text-muted-foreground">
            <li>
              <strong>Kill Process:</strong> Forcefully stops the program using the port. Use with caution!
            </li>
            <li>
              <strong>Change Port:</strong> Automatically edits your <code>my.ini</code> or <code>httpd.conf</code> to use a new
              port.
            </li>
            <li>After changing a port, you must manually restart the service (XAMPP/Laragon) for changes to take effect.</li>
          </ul>
        </CardContent>
      </Card>

      <Card>
        <CardHeader>
          <CardTitle>Custom Port Checker</CardTitle>
          <CardDescription>Check if any other application is using a specific port.</CardDescription>
        </CardHeader>
        <CardContent className="flex gap-2">
          <Input
            type="number"
            aria-label="Custom port"
            placeholder="Enter port (e.g., 8080)"
            value={customPort}
            onChange={(e) => setCustomPort(e.target.value)}
            className="max-w-xs"
          />
          <Button onClick={checkCustomPort}>Check Port</Button>
        </CardContent>
      </Card>

      <Dialog open={report.open} onOpenChange={(open) => !open && setReport((r) => ({ ...r, open: false }))}>
        <DialogContent className="max-w-2xl" data-testid="diagnostic-report">
          <DialogHeader>
            <DialogTitle>System Diagnostic Report</DialogTitle>
            <DialogDescription>{`Deep-scanning local network interfaces for port ${report.port ?? ""}...`}</DialogDescription>
          </DialogHeader>
          <PortInspector
            port={report.port}
            result={report.result}
            terminalStep={report.step}
            onKill={(pid) => setKillTarget({ pid, name: report.result?.process_name || "Unknown" })}
            command="netstat -ano | findstr"
            headerTitle="sys-inspector"
            expectedService={report.expected}
          />
          <DialogFooter>
            <Button variant="outline" onClick={() => setReport((r) => ({ ...r, open: false }))}>
              Terminate Session
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog open={portDialog.open} onOpenChange={(open) => !open && setPortDialog((d) => ({ ...d, open: false }))}>
        <DialogContent data-testid="change-port-dialog">
          <DialogHeader>
            <DialogTitle>Change Service Port</DialogTitle>
            <DialogDescription>{`We will update the configuration file for ${portTitle} to use a new port.`}</DialogDescription>
          </DialogHeader>
          <div className="grid gap-2">
            <Label htmlFor="new-port">New Port Number</Label>
            <Input
              id="new-port"
              type="number"
              value={portDialog.text}
              onChange={(e) => setPortDialog((d) => ({ ...d, text: e.target.value }))}
            />
          </div>
          <p className="text-sm text-amber-600">
            {`Important: You will need to manually restart your ${portTitle} service from your control panel after this.`}
          </p>
          <DialogFooter>
            <Button variant="outline" onClick={() => setPortDialog((d) => ({ ...d, open: false }))}>
              Cancel
            </Button>
            <Button onClick={() => void changePort()}>Update Configuration</Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <ConfirmDialog
        open={killTarget !== null}
        title="Are you absolutely sure?"
        description={`This will forcefully terminate the process "${killTarget?.name ?? ""}" with PID ${killTarget?.pid ?? ""}. Unsaved data in that application may be lost.`}
        confirmLabel="Kill Process"
        destructive
        testId="kill-confirmation"
        onConfirm={() => void killProcess()}
        onCancel={() => setKillTarget(null)}
      />
    </div>
  );
}
