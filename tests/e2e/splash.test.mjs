import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, recordCalls, until, waitForPreparedStore, withHost } from "./harness.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const START = Date.parse("2026-06-01T08:00:00Z");
const STEPS = [
  ["Connecting to database services...", "20"],
  ["Verifying security protocols...", "45"],
  ["Loading backup configurations...", "70"],
  ["Optimizing dashboard...", "90"],
  ["Ready", "100"],
];

/**
 * Opens the splash page with the browser's clock under the test's control. `minimized` answers
 * was_started_minimized as a start through the autostart entry would (the test host itself is
 * never started with "--minimized"); every other call reaches the host unchanged.
 */
async function openSplash(context, host, { minimized = false } = {}) {
  const page = await openPage(context, null);
  await page.clock.install({ time: START - 1000 });
  await page.clock.pauseAt(START);
  const calls = recordCalls(page);
  // Each command's send time on the page's own (controlled) clock.
  await page.addInitScript(() => {
    const send = window.fetch.bind(window);
    window.__sentAt = [];
    window.fetch = (input, init) => {
      if (String(input).startsWith("/invoke?")) window.__sentAt.push([JSON.parse(init.body).cmd, Date.now()]);
      return send(input, init);
    };
  });
  if (minimized) {
    await page.route("**/invoke?*", (route) =>
      route.request().postDataJSON()?.cmd === "was_started_minimized"
        ? route.fulfill({ json: { ok: true } })
        : route.continue(),
    );
  }
  const answered = [];
  page.on("requestfinished", (request) => {
    if (request.url().includes("/invoke?")) answered.push(request.postDataJSON()?.cmd);
  });
  await page.goto(host.url("/splash", "splash"));
  const sent = (cmd) => calls.filter((c) => c?.cmd === cmd).length;
  // The sequence is armed once the second start-mode question, asked after the settings are
  // loaded, has its answer.
  const armed = () => until(() => answered.filter((c) => c === "was_started_minimized").length === 2, "the second start-mode answer");
  const state = async () => [
    await page.getByTestId("splash-message").innerText(),
    await page.getByTestId("splash-progress").getAttribute("data-progress"),
  ];
  const sentAt = (cmd) => page.evaluate((c) => window.__sentAt.filter(([name]) => name === c).map(([, at]) => at), cmd);
  return { page, sent, sentAt, armed, state };
}

async function runSequence({ page, sent, sentAt, state }) {
  for (const step of STEPS) {
    await page.clock.runFor(799);
    assert.notDeepEqual(await state(), step);
    await page.clock.runFor(1);
    await page.getByText(step[0], { exact: true }).waitFor();
    assert.deepEqual(await state(), step);
  }
  // The timer stops at 4.8 s; close_splashscreen follows 500 ms later, at 5.3 s.
  await page.clock.runFor(1_299);
  assert.deepEqual(await sentAt("close_splashscreen"), []);
  await page.clock.runFor(1);
  assert.deepEqual(await sentAt("close_splashscreen"), [START + 5_300]);
  await until(() => sent("close_splashscreen") === 1, "close_splashscreen reaching the host");
  await page.clock.runFor(30_000);
  assert.equal(sent("close_splashscreen"), 1);
}

describe("the splash page", () => {
  it("shows the window, steps every 800 ms once the settings are loaded and hands over at 5.3 s", async () => {
    await withHost({ browser }, async (host, context) => {
      const splash = await openSplash(context, host);
      await splash.armed();
      assert.equal(splash.sent("show_splashscreen"), 1);
      assert.deepEqual(await splash.state(), ["Initializing Tarnwick...", "0"]);
      await runSequence(splash);
      assert.equal(await splash.page.getByText("v1.0.0 | SECURE BOOT ENABLED").count(), 1);
    });
  });

  it("closes at once without showing anything when started minimised with start-minimised on", async () => {
    await withHost({ browser }, async (host, context) => {
      const main = await openPage(context, host.url("/"));
      await waitForPreparedStore(main);
      host.sql("UPDATE settings SET value = 'true' WHERE key IN ('start_minimized', 'run_on_startup')");
      await main.close();

      const splash = await openSplash(context, host, { minimized: true });
      await splash.armed();
      await until(() => splash.sent("close_splashscreen") === 1, "close_splashscreen");
      assert.equal(splash.sent("show_splashscreen"), 0);
      assert.deepEqual(await splash.sentAt("close_splashscreen"), [START]);
      await splash.page.clock.runFor(10_000);
      assert.deepEqual(await splash.state(), ["Initializing Tarnwick...", "0"]);
      assert.equal(splash.sent("close_splashscreen"), 1);
    });
  });

  it("runs the sequence unseen when started minimised with start-minimised off", async () => {
    await withHost({ browser }, async (host, context) => {
      const splash = await openSplash(context, host, { minimized: true });
      await splash.armed();
      assert.equal(splash.sent("show_splashscreen"), 0);
      await runSequence(splash);
    });
  });

  it("still hands over when the settings cannot be loaded", async () => {
    await withHost({ browser, prepare: (path) => writeFileSync(path, "this is not a database file, just text\n".repeat(100)) }, async (host, context) => {
      const splash = await openSplash(context, host);
      await until(
        () => splash.page.consoleLines.find((l) => l.startsWith("Failed to initialize settings store:")),
        "the failed settings load",
      );
      await splash.armed();
      await runSequence(splash);
    });
  });
});
