// The Diagnostics page and the Databases page's service chips over listeners that play a local
// stack on its standard ports, in a network of this file's own.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { checkPort, mysqlCard, openDiagnostics, report, reportLines, reranInOwnNetwork, startStack, toast, webCard } from "./diagnostics.mjs";
import { launchBrowser, openPage, startHost, until } from "./harness.mjs";

if (!(await reranInOwnNetwork(import.meta.filename))) {
  let browser;
  let stack;
  let host;
  before(async () => {
    stack = await startStack();
    browser = await launchBrowser();
    // No service units: the chips come from the ports alone.
    host = await startHost({ env: { SYSTEMD_UNIT_PATH: mkdtempSync(join(process.env.TARNWICK_RUN_DIR ?? tmpdir(), "units-")) } });
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    await stack?.stop();
  });

  describe("the Diagnostics page on a local stack", () => {
    it("shows the servers as chips on the Databases page and as cards on the Diagnostics page", async () => {
      const context = await browser.newContext();
      try {
        const page = await openPage(context, host.url("/databases"));
        await page.getByRole("button", { name: "Refresh Services" }).waitFor();
        assert.deepEqual(await page.getByTestId("service-chip").allTextContents(), [
          "SQLmysqld : 3306",
          "SQLmariadbd : 3307",
          "HTTPnginx : 80",
          "HTTPSnginx : 443",
        ]);

        await page.getByRole("link", { name: "Diagnostics" }).click();
        await page.getByRole("button", { name: "Refresh Status" }).and(page.locator(":enabled")).waitFor();
        await toast(page, "System status updated.").waitFor();
        const cards = [
          [webCard(page), "Web Server (Apache/Nginx)", "Port 80", "nginx", stack.nginx.pid],
          [mysqlCard(page), "MySQL / MariaDB", "Port 3306", "mysqld", stack.mysqld.pid],
        ];
        for (const [card, title, badge, name, pid] of cards) {
          await card.getByText("Active / In Use").waitFor();
          assert.equal(await card.getByRole("heading").textContent(), title);
          await card.getByText(badge, { exact: true }).waitFor();
          await card.getByText(name, { exact: true }).waitFor();
          await card.getByText(String(pid), { exact: true }).waitFor();
          for (const button of ["Kill Process", "Change Port", "Identify Service"]) await card.getByRole("button", { name: button }).waitFor();
        }
        assert.deepEqual(page.consoleLines.filter((l) => l.startsWith("pageerror")), []);
      } finally {
        await context.close();
      }
    });

    it("reveals each report step by step under a controlled clock", async () => {
      const context = await browser.newContext();
      try {
        const page = await openDiagnostics(context, host, { beforeLoad: (p) => p.clock.install() });
        await page.clock.pauseAt(Date.now() + 60_000);

        // Each case: how the report is opened, and its lines once all steps are reached.
        const header = (port) => `sys-inspector --target 127.0.0.1:${port}`;
        const opening = (port) => [header(port), `$ netstat -ano | findstr --port ${port}`, `Initializing diagnostic sequence on 0.0.0.0:${port}...`];
        const healthy = (port, name, pid) => [
          ...opening(port),
          "[✓] NO CONFLICT: SERVICE IS RUNNING NORMALLY",
          `PORT ID   : ${port}`,
          `PROCESS   : ${name}`,
          `PID       : ${pid}`,
          "STATUS    : HEALTHY",
          "System Status:",
          "Operational Integrity Verified",
          "$ ",
        ];
        const conflict = (port, name, pid) => [
          ...opening(port),
          "[!] CONFLICT DETECTED: PORT OCCUPIED",
          `PORT ID   : ${port}`,
          `PROCESS   : ${name}`,
          `PID       : ${pid}`,
          "STATUS    : CONFLICT",
          "Administrator Override Required:",
          "$ ",
        ];
        const cases = [
          { open: () => mysqlCard(page).getByRole("button", { name: "Identify Service" }).click(), port: 3306, lines: healthy(3306, "MYSQLD", stack.mysqld.pid) },
          { open: () => webCard(page).getByRole("button", { name: "Identify Service" }).click(), port: 80, lines: healthy(80, "NGINX", stack.nginx.pid) },
          { open: () => checkPort(page, 3306), port: 3306, lines: conflict(3306, "MYSQLD", stack.mysqld.pid), kill: stack.mysqld.pid },
          { open: () => checkPort(page, 3307), port: 3307, lines: conflict(3307, "MARIADBD", stack.mariadbd.pid), kill: stack.mariadbd.pid },
          { open: () => checkPort(page, 443), port: 443, lines: conflict(443, "NGINX", stack.nginx.pid), kill: stack.nginx.pid },
          {
            open: () => checkPort(page, 8080),
            port: 8080,
            lines: [...opening(8080), "[✓] SCAN COMPLETE: PORT IS CLEAR", "Reliability verification complete. Port 8080 is ready for binding.", "$ "],
          },
        ];
        for (const c of cases) {
          await c.open();
          await report(page).locator('[data-result="ready"]').waitFor();
          await report(page).getByText(`Deep-scanning local network interfaces for port ${c.port}...`).waitFor();
          // How many of the lines each step shows, before the closing prompt that is always there:
          // one more from each step, the four details at step 4.
          const shown = c.port === 8080 ? [1, 2, 3, 4, 5, 5] : [1, 2, 3, 4, 8, c.lines.length - 1];
          const linesAt = (step) => [...c.lines.slice(0, shown[step]), "$ "];
          let now = 0;
          for (const [step, at] of [[0, 0], [0, 99], [1, 100], [1, 399], [2, 400], [3, 800], [3, 1199], [4, 1200], [4, 1599], [5, 1600]]) {
            await page.clock.runFor(at - now);
            now = at;
            const wanted = linesAt(step);
            await until(async () => JSON.stringify(await reportLines(page)) === JSON.stringify(wanted), `step ${step} at ${at} ms on ${c.port}`);
          }
          assert.deepEqual(await reportLines(page), c.lines);
          const kill = report(page).getByRole("button", { name: /^EXEC KILL --FORCE/ });
          if (c.kill) assert.equal(await kill.textContent(), `EXEC KILL --FORCE ${c.kill}`);
          else assert.equal(await kill.count(), 0);
          await report(page).getByRole("button", { name: "Terminate Session" }).click();
          await report(page).waitFor({ state: "detached" });
        }
        assert.deepEqual(page.consoleLines.filter((l) => l.startsWith("pageerror")), []);
      } finally {
        await context.close();
      }
    });
  });
}
