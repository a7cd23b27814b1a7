import type { ReactNode } from "react";
import { cn } from "./ui/cn";

import type { PortStatus, ServiceType } from "../platform/commands";

const OWNER_MARKS: Record<ServiceType, string[]> = {
  mysql: ["mysql", "mariadb"],
  apache: ["httpd", "apache", "nginx"],
};

/** Whether the port's owner is the service expected there; with none expected nothing matches. */
export function ownerMatches(result: PortStatus, expected?: ServiceType | null): boolean {
  if (!expected || !result.process_name) return false;
  const name = result.process_name.toLowerCase();
  return OWNER_MARKS[expected].some((mark) => name.includes(mark));
}

/** A port in use whose owner is not the expected service. */
export const isConflict = (result: PortStatus, expected?: ServiceType | null): boolean =>
  result.is_in_use && !ownerMatches(result, expected);

export interface PortInspectorProps {
  port?: number | null;
  result: PortStatus | null;
  /** How far the report is revealed, 0 to 5. */
  terminalStep: number;
  onKill(pid: number): void;
  command?: string;
  headerTitle?: string;
  target?: string;
  expectedService?: ServiceType | null;
}

const Line = ({ className, children }: { className?: string; children: ReactNode }) => (
  <div className={cn("whitespace-pre-wrap", className)} data-testid="inspector-line">
    {children}
  </div>
);

/** A terminal-style report on one port, revealed step by step. */
export function PortInspector({
  port,
  result,
  terminalStep: step,
  onKill,
  command = "scan",
  headerTitle = "port-inspector",
  target = "127.0.0.1",
  expectedService,
}: PortInspectorProps) {
  if (!port) return null;
  const conflict = result ? isConflict(result, expectedService) : false;
  const pid = result?.pid ?? null;

  return (
    <div
      className="rounded-md border bg-zinc-950 p-4 font-mono text-xs leading-relaxed text-zinc-200"
      data-testid="port-inspector"
      data-result={result ? "ready" : "pending"}
    >
      <Line className="text-zinc-500">{`${headerTitle} --target ${target}:${port}`}</Line>
      {step >= 1 && (
        <Line>
          <span className="text-emerald-400">$</span> {`${command} --port ${port}`}
        </Line>
      )}
      {step >= 2 && <Line className="text-zinc-400">{`Initializing diagnostic sequence on 0.0.0.0:${port}...`}</Line>}
      {step >= 3 && result && result.is_in_use && (
        <>
          <Line className={cn("font-bold", conflict ? "text-red-400" : "text-emerald-400")}>
            {conflict ? "[!] CONFLICT DETECTED: PORT OCCUPIED" : "[✓] NO CONFLICT: SERVICE IS RUNNING NORMALLY"}
          </Line>
          {step >= 4 && (
            <div className="my-2 border-l-2 border-zinc-700 pl-3" data-testid="inspector-details">
              <Line>{`PORT ID   : ${port}`}</Line>
              <Line>{`PROCESS   : ${result.process_name ? result.process_name.toUpperCase() : "UNKNOWN_APP"}`}</Line>
              <Line>{`PID       : ${pid ?? "N/A"}`}</Line>
              <Line>
                {"STATUS    : "}
                <span className={conflict ? "text-red-400" : "text-emerald-400"}>{conflict ? "CONFLICT" : "HEALTHY"}</span>
              </Line>
            </div>
          )}
          {step >= 5 &&
            (conflict ? (
              <div className="flex flex-wrap items-center gap-3">
                <Line className="text-amber-400">Administrator Override Required:</Line>
                <button
                  type="button"
                  className="rounded border border-red-500 px-2 py-0.5 font-bold text-red-400 hover:bg-red-500/20"
                  onClick={() => pid !== null && onKill(pid)}
                >
                  {`EXEC KILL --FORCE ${pid ?? "N/A"}`}
                </button>
              </div>
            ) : (
              <div className="flex flex-wrap items-center gap-3">
                <Line className="text-zinc-400">System Status:</Line>
                <Line className="text-emerald-400">Operational Integrity Verified</Line>
              </div>
            ))}
        </>
      )}
      {step >= 3 && result && !result.is_in_use && (
        <>
          <Line className="font-bold text-emerald-400">[✓] SCAN COMPLETE: PORT IS CLEAR</Line>
          {step >= 4 && (
            <Line className="text-zinc-400">{`Reliability verification complete. Port ${port} is ready for binding.`}</Line>
          )}
        </>
      )}
      <Line>
        <span className="text-emerald-400">$</span> <span className="inline-block h-3 w-2 animate-pulse bg-zinc-200 align-middle" aria-hidden />
      </Line>
    </div>
  );
}
