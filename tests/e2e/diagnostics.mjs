// What the Diagnostics tests share: a network of their own for the fixed ports, listeners that
// play the servers, and the page's cards and report.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { openPage, testhost } from "./harness.mjs";

/**
 * Runs the calling test file again inside a network namespace of its own with its loopback up,
 * so that its listeners on 80, 443, 3306 and 3307 meet neither the machine's servers nor another
 * test file's. Answers false inside; outside it waits for the inner run, whose test report goes
 * to the same output, and answers true. The whole run (host, listeners, Chromium) is inside.
 */
export async function reranInOwnNetwork(file) {
  if (process.env.TARNWICK_OWN_NETWORK === "1") return false;
  const inner = spawn(
    "unshare",
    ["--user", "--map-root-user", "--net", "--", "sh", "-c", 'ip link set lo up && exec "$@"', "sh", process.execPath, ...process.execArgv, file],
    { stdio: "inherit", env: { ...process.env, TARNWICK_OWN_NETWORK: "1" } },
  );
  for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => inner.kill(signal));
  const code = await new Promise((resolve) => {
    inner.once("exit", (status, signal) => resolve(status ?? (signal ? 1 : 0)));
    inner.once("error", (error) => {
      console.error(`cannot start unshare: ${error.message}`);
      resolve(1);
    });
  });
  process.exitCode = code;
  return true;
}

/**
 * The test listener started through a link named `name` (its process name), holding the sockets
 * `specs` names ("tcp4:0.0.0.0:3306") until `stop`.
 */
export async function startListener(name, specs) {
  const folder = mkdtempSync(join(process.env.TARNWICK_RUN_DIR ?? tmpdir(), "listener-"));
  const link = join(folder, name);
  symlinkSync(join(dirname(testhost), "tarnwick-listener"), link);
  const child = spawn(link, specs, { stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (line) =>
      line === "ready" ? resolve() : reject(new Error(`${name}: ${line}`)),
    );
    child.once("exit", (code) => reject(new Error(`${name} could not open ${specs.join(" ")} (exit ${code})`)));
  });
  return {
    pid: child.pid,
    /** Resolves once the process has ended and been reaped. */
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
      await exited;
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

/** Every listener the servers of a local stack would open. */
export async function startStack() {
  const listeners = [
    await startListener("mysqld", ["tcp4:0.0.0.0:3306"]),
    await startListener("nginx", ["tcp4:0.0.0.0:80", "tcp4:0.0.0.0:443"]),
    await startListener("mariadbd", ["tcp4:0.0.0.0:3307"]),
  ];
  const [mysqld, nginx, mariadbd] = listeners;
  return { mysqld, nginx, mariadbd, stop: () => Promise.all(listeners.map((l) => l.stop())) };
}

export const toast = (page, text) => page.locator("[data-sonner-toast]", { hasText: text });
export const webCard = (page) => page.getByTestId("service-card").nth(0);
export const mysqlCard = (page) => page.getByTestId("service-card").nth(1);
export const report = (page) => page.getByTestId("diagnostic-report");
export const reportLines = (page) => report(page).getByTestId("inspector-line").allTextContents();
export const confirmation = (page) => page.getByTestId("kill-confirmation");

/** Opens the page and waits for the first refresh to end with both cards drawn. */
export async function openDiagnostics(context, host, options) {
  const page = await openPage(context, host.url("/diagnostics"), options);
  await page.getByRole("heading", { name: "System Diagnostics" }).waitFor();
  await page.getByRole("button", { name: "Refresh Status" }).and(page.locator(":enabled")).waitFor();
  return page;
}

/** "Check Port" for a port; waits until the report has its answer. */
export async function checkPort(page, port) {
  await page.getByPlaceholder("Enter port (e.g., 8080)").fill(String(port));
  await page.getByRole("button", { name: "Check Port" }).click();
  await report(page).locator('[data-result="ready"]').waitFor();
}
