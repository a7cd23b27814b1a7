import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { isConflict } from "../../components/PortInspector";
import type { PortStatus } from "../../platform/commands";
import { bridge } from "../../test/fakeBridge";
import { DiagnosticsPage } from "./DiagnosticsPage";
import { leadingNumber } from "./ports";

vi.mock("../../platform", async () => (await import("../../test/fakeBridge")).fakePlatform);

let ports: Record<number, PortStatus | string>;
let success: MockInstance<typeof toast.success>;
let failure: MockInstance<typeof toast.error>;

const free = (port: number): PortStatus => ({ port, is_in_use: false, process_name: null, pid: null });
const held = (port: number, process_name: string | null, pid: number | null): PortStatus => ({ port, is_in_use: true, process_name, pid });

beforeEach(() => {
  bridge.reset();
  ports = { 80: free(80), 3306: held(3306, "mysqld.exe", 4242) };
  // A text stands for a failed check with that error.
  bridge.on("check_port_status", (args) => {
    const answer = ports[args.port as number] ?? free(args.port as number);
    if (typeof answer === "string") throw answer;
    return answer;
  });
  success = vi.spyOn(toast, "success").mockImplementation(() => 0);
  failure = vi.spyOn(toast, "error").mockImplementation(() => 0);
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const settle = () => act(async () => {});
const checks = () => bridge.calls.filter((c) => c.cmd === "check_port_status").map((c) => c.args.port);
const card = (n: 0 | 1) => within(screen.getAllByTestId("service-card")[n]);
const webCard = () => card(0);
const mysqlCard = () => card(1);
const report = () => within(screen.getByTestId("diagnostic-report"));
const reportLines = () => screen.getAllByTestId("inspector-line").map((l) => l.textContent);
const click = async (element: HTMLElement) => {
  fireEvent.click(element);
  await settle();
};

async function openPage() {
  const view = render(<DiagnosticsPage />);
  await settle();
  return view;
}

describe("the conflict rule", () => {
  it.each([
    { name: "mysqld.exe", expected: "mysql", conflict: false },
    { name: "MariaDBd", expected: "mysql", conflict: false },
    { name: "nginx.exe", expected: "apache", conflict: false },
    { name: "HTTPD", expected: "apache", conflict: false },
    { name: "nginx", expected: "mysql", conflict: true },
    { name: "mysqld", expected: null, conflict: true },
    { name: null, expected: "mysql", conflict: true },
    { name: "", expected: "apache", conflict: true },
  ] as const)("$name where $expected is expected: conflict $conflict", ({ name, expected, conflict }) => {
    expect(isConflict(held(1, name, 1), expected)).toBe(conflict);
  });

  it("never calls a free port a conflict", () => {
    expect(isConflict(free(80), null)).toBe(false);
  });
});

describe("the custom port's text", () => {
  it.each([
    ["8080", 8080],
    ["1e3", 1],
    ["80.9", 80],
    ["", Number.NaN],
  ])("%s reads as %s", (text, port) => {
    expect(leadingNumber(text)).toBe(port);
  });
});

describe("the Diagnostics page", () => {
  it("checks both ports side by side when it opens and shows the cards", async () => {
    const pending: Array<() => void> = [];
    bridge.on("check_port_status", (args) => new Promise((resolve) => pending.push(() => resolve(ports[args.port as number]))));
    await openPage();
    expect(checks()).toEqual([3306, 80]);
    expect(screen.getAllByTestId("card-loading")).toHaveLength(2);
    expect(screen.getByRole("button", { name: "Refresh Status" }).hasAttribute("disabled")).toBe(true);
    pending[0]();
    await settle();
    expect(success).not.toHaveBeenCalled();
    pending[1]();
    await settle();
    expect(success).toHaveBeenCalledWith("System status updated.");
    expect(screen.getByRole("button", { name: "Refresh Status" }).hasAttribute("disabled")).toBe(false);

    expect(webCard().getByText("Inactive / Available")).toBeTruthy();
    expect(
      webCard().getByText("Port 80 is not in use. If your database service should be running, check your service manager."),
    ).toBeTruthy();
    expect(webCard().queryByRole("button", { name: "Kill Process" })).toBeNull();
    expect(mysqlCard().getByText("Active / In Use")).toBeTruthy();
    expect(mysqlCard().getByText("mysqld.exe")).toBeTruthy();
    expect(mysqlCard().getByText("4242")).toBeTruthy();
    expect(mysqlCard().getByText("Port 3306")).toBeTruthy();
  });

  it("keeps a card's last good status when its check fails, and says so before the summary", async () => {
    ports[80] = "cmd could not start";
    await openPage();
    expect(failure.mock.calls).toEqual([["Failed to check port 80"]]);
    expect(success).toHaveBeenCalledWith("System status updated.");
    expect(webCard().getByTestId("card-loading")).toBeTruthy();

    ports = { 80: free(80), 3306: "netstat failed" };
    await click(screen.getByRole("button", { name: "Refresh Status" }));
    expect(failure).toHaveBeenLastCalledWith("Failed to check port 3306");
    expect(mysqlCard().getByText("mysqld.exe")).toBeTruthy();
    expect(webCard().getByText("Inactive / Available")).toBeTruthy();
  });

  it("shows an owner without a name or pid as unknown, a conflict that cannot be ended", async () => {
    vi.useFakeTimers();
    ports[3306] = held(3306, null, null);
    await openPage();
    expect(mysqlCard().getByText("Unknown")).toBeTruthy();
    expect(mysqlCard().getByText("N/A")).toBeTruthy();
    await click(mysqlCard().getByRole("button", { name: "Kill Process" }));
    expect(screen.queryByTestId("kill-confirmation")).toBeNull();

    await click(mysqlCard().getByRole("button", { name: "Identify Service" }));
    await act(async () => vi.advanceTimersByTime(1600));
    expect(reportLines()).toEqual(
      expect.arrayContaining(["[!] CONFLICT DETECTED: PORT OCCUPIED", "PROCESS   : UNKNOWN_APP", "PID       : N/A", "STATUS    : CONFLICT"]),
    );
    await click(report().getByRole("button", { name: "EXEC KILL --FORCE N/A" }));
    expect(screen.queryByTestId("kill-confirmation")).toBeNull();
  });

  it("names an owner without a pid but keeps its kill buttons idle", async () => {
    ports[80] = held(80, "nginx.exe", null);
    await openPage();
    expect(webCard().getByText("nginx.exe")).toBeTruthy();
    expect(webCard().getByText("N/A")).toBeTruthy();
    await click(webCard().getByRole("button", { name: "Kill Process" }));
    expect(screen.queryByTestId("kill-confirmation")).toBeNull();
  });

  it("reveals the report at 100, 400, 800, 1200 and 1600 ms after its answer", async () => {
    vi.useFakeTimers();
    await openPage();
    await click(mysqlCard().getByRole("button", { name: "Identify Service" }));
    expect(report().getByText("System Diagnostic Report")).toBeTruthy();
    expect(report().getByText("Deep-scanning local network interfaces for port 3306...")).toBeTruthy();

    const header = "sys-inspector --target 127.0.0.1:3306";
    const stages = [
      [header, "$ "],
      [header, "$ netstat -ano | findstr --port 3306", "$ "],
      [header, "$ netstat -ano | findstr --port 3306", "Initializing diagnostic sequence on 0.0.0.0:3306...", "$ "],
    ];
    const third = [...stages[2].slice(0, 3), "[✓] NO CONFLICT: SERVICE IS RUNNING NORMALLY"];
    const details = ["PORT ID   : 3306", "PROCESS   : MYSQLD.EXE", "PID       : 4242", "STATUS    : HEALTHY"];
    const expected: Record<number, string[]> = {
      0: stages[0],
      99: stages[0],
      100: stages[1],
      399: stages[1],
      400: stages[2],
      800: [...third, "$ "],
      1200: [...third, ...details, "$ "],
      1599: [...third, ...details, "$ "],
      1600: [...third, ...details, "System Status:", "Operational Integrity Verified", "$ "],
    };
    let now = 0;
    for (const [at, lines] of Object.entries(expected)) {
      await act(async () => vi.advanceTimersByTime(Number(at) - now));
      now = Number(at);
      expect(reportLines(), `at ${at} ms`).toEqual(lines);
    }
  });

  it("starts the steps again on a new check and drops them on leaving the page", async () => {
    vi.useFakeTimers();
    const view = await openPage();
    await click(mysqlCard().getByRole("button", { name: "Identify Service" }));
    await act(async () => vi.advanceTimersByTime(1000));
    await click(report().getByRole("button", { name: "Terminate Session" }));

    // "Check Port" with no expected service: the same owner is a conflict there.
    fireEvent.change(screen.getByPlaceholderText("Enter port (e.g., 8080)"), { target: { value: "3306" } });
    await click(screen.getByRole("button", { name: "Check Port" }));
    expect(reportLines()).toEqual(["sys-inspector --target 127.0.0.1:3306", "$ "]);
    await act(async () => vi.advanceTimersByTime(1600));
    expect(reportLines()).toContain("[!] CONFLICT DETECTED: PORT OCCUPIED");
    expect(report().getByText("Administrator Override Required:")).toBeTruthy();
    expect(report().getByRole("button", { name: "EXEC KILL --FORCE 4242" })).toBeTruthy();

    await click(report().getByRole("button", { name: "Terminate Session" }));
    await click(mysqlCard().getByRole("button", { name: "Identify Service" }));
    await act(async () => vi.advanceTimersByTime(500));
    expect(vi.getTimerCount()).toBe(3);
    view.unmount();
    vi.advanceTimersByTime(0); // what the dialog's own clean-up queued
    expect(vi.getTimerCount()).toBe(0);
  });

  it("writes a good answer of port 3306 or 80 to its card from the report, and closes a failed one", async () => {
    await openPage();
    ports[3306] = free(3306);
    await click(mysqlCard().getByRole("button", { name: "Identify Service" }));
    expect(mysqlCard().getByText("Inactive / Available")).toBeTruthy();
    await click(report().getByRole("button", { name: "Terminate Session" }));

    ports[8080] = "no netstat";
    fireEvent.change(screen.getByPlaceholderText("Enter port (e.g., 8080)"), { target: { value: "8080" } });
    await click(screen.getByRole("button", { name: "Check Port" }));
    expect(failure).toHaveBeenCalledWith("Error identifying service on port 8080");
    expect(screen.queryByTestId("diagnostic-report")).toBeNull();
  });

  it.each(["", "0", "70000", "-5"])("refuses the custom port '%s' and opens nothing", async (typed) => {
    await openPage();
    const before = checks().length;
    fireEvent.change(screen.getByPlaceholderText("Enter port (e.g., 8080)"), { target: { value: typed } });
    await click(screen.getByRole("button", { name: "Check Port" }));
    expect(failure).toHaveBeenCalledWith("Please enter a valid port number (1-65535)");
    expect(screen.queryByTestId("diagnostic-report")).toBeNull();
    expect(checks()).toHaveLength(before);
  });

  it.each([
    { error: "ERROR: The process with PID 4242 could not be terminated.\r\nReason: Access is denied.\r\n" },
    { error: "Access is denied. (os error 5)" },
  ])("keeps the confirmation open when ending the process fails: $error", async ({ error }) => {
    bridge.on("kill_process", () => {
      throw error;
    });
    await openPage();
    await click(mysqlCard().getByRole("button", { name: "Kill Process" }));
    const confirmation = within(screen.getByTestId("kill-confirmation"));
    expect(confirmation.getByText("Are you absolutely sure?")).toBeTruthy();
    expect(
      confirmation.getByText(
        'This will forcefully terminate the process "mysqld.exe" with PID 4242. Unsaved data in that application may be lost.',
      ),
    ).toBeTruthy();
    await click(confirmation.getByRole("button", { name: "Kill Process" }));
    expect(bridge.calls.find((c) => c.cmd === "kill_process")!.args).toEqual({ pid: 4242 });
    expect(failure).toHaveBeenCalledWith(`Failed to kill process: ${error}`);
    expect(screen.getByTestId("kill-confirmation")).toBeTruthy();
  });

  it("ends a process from the report: both close and both cards are checked again", async () => {
    vi.useFakeTimers();
    bridge.on("kill_process", () => {
      ports[3306] = free(3306);
      return null;
    });
    await openPage();
    fireEvent.change(screen.getByPlaceholderText("Enter port (e.g., 8080)"), { target: { value: "3306" } });
    await click(screen.getByRole("button", { name: "Check Port" }));
    await act(async () => vi.advanceTimersByTime(1600));
    await click(report().getByRole("button", { name: "EXEC KILL --FORCE 4242" }));
    bridge.calls = [];
    await click(within(screen.getByTestId("kill-confirmation")).getByRole("button", { name: "Kill Process" }));
    expect(success).toHaveBeenCalledWith("Process mysqld.exe (4242) terminated.");
    expect(screen.queryByTestId("kill-confirmation")).toBeNull();
    expect(screen.queryByTestId("diagnostic-report")).toBeNull();
    expect(checks()).toEqual([3306, 80]);
    expect(mysqlCard().getByText("Inactive / Available")).toBeTruthy();
  });

  it.each([
    { n: 0 as const, title: "Web Server (Apache/Nginx)", proposed: "81", args: { serviceType: "apache", oldPort: 80, newPort: 81 } },
    { n: 1 as const, title: "MySQL / MariaDB", proposed: "3307", args: { serviceType: "mysql", oldPort: 3306, newPort: 3307 } },
  ])("changes the port of $title to the proposed $proposed", async ({ n, title, proposed, args }) => {
    ports[80] = held(80, "httpd.exe", 7);
    bridge.on("fix_port_conflict", (a) => `Successfully updated ${a.serviceType} port to ${a.newPort} in C:\\xampp\\x`);
    await openPage();
    await click(card(n).getByRole("button", { name: "Change Port" }));
    const dialog = within(screen.getByTestId("change-port-dialog"));
    expect(dialog.getByText("Change Service Port")).toBeTruthy();
    expect(dialog.getByText(`We will update the configuration file for ${title} to use a new port.`)).toBeTruthy();
    expect(
      dialog.getByText(`Important: You will need to manually restart your ${title} service from your control panel after this.`),
    ).toBeTruthy();
    expect((dialog.getByLabelText("New Port Number") as HTMLInputElement).value).toBe(proposed);
    bridge.calls = [];
    await click(dialog.getByRole("button", { name: "Update Configuration" }));
    expect(bridge.calls[0]).toEqual({ cmd: "fix_port_conflict", args });
    expect(success).toHaveBeenCalledWith(`Successfully updated ${args.serviceType} port to ${proposed} in C:\\xampp\\x`);
    expect(screen.queryByTestId("change-port-dialog")).toBeNull();
    expect(checks()).toEqual([3306, 80]);
  });

  it.each(["", "0", "65536", "-1", "3307.5"])("refuses the new port '%s' and rewrites nothing", async (typed) => {
    bridge.on("fix_port_conflict", () => "changed");
    await openPage();
    await click(mysqlCard().getByRole("button", { name: "Change Port" }));
    fireEvent.change(screen.getByLabelText("New Port Number"), { target: { value: typed } });
    await click(screen.getByRole("button", { name: "Update Configuration" }));
    expect(failure).toHaveBeenCalledWith("Please enter a valid port number (1-65535)");
    expect(bridge.calls.some((c) => c.cmd === "fix_port_conflict")).toBe(false);
    expect(screen.getByTestId("change-port-dialog")).toBeTruthy();
  });

  it("keeps the port dialog open when the file cannot be written", async () => {
    const error = "Failed to write updated config: Access is denied. (os error 5)";
    bridge.on("fix_port_conflict", () => {
      throw error;
    });
    await openPage();
    await click(mysqlCard().getByRole("button", { name: "Change Port" }));
    fireEvent.change(screen.getByLabelText("New Port Number"), { target: { value: "65535" } });
    await click(screen.getByRole("button", { name: "Update Configuration" }));
    expect(bridge.calls.find((c) => c.cmd === "fix_port_conflict")!.args).toEqual({ serviceType: "mysql", oldPort: 3306, newPort: 65535 });
    expect(failure).toHaveBeenCalledWith(`Auto-fix failed: ${error}`);
    expect(screen.getByTestId("change-port-dialog")).toBeTruthy();
  });
});
