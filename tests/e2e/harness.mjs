// What every browser test needs: a test host on a fresh data folder, Debian's Chromium driven
// by playwright-core, and a look into the store file with the sqlite3 tool.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const { chromium } = createRequire(join(root, "web", "package.json"))("playwright-core");

export const testhost = process.env.TARNWICK_TESTHOST ??
  join(process.env.TARNWICK_BUILD ?? join(root, "build", "test"), "bin", "tarnwick-testhost");

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** Chromium with a fresh profile of its own (playwright makes one per launch). */
export async function launchBrowser() {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
  // The test host's HTTP library compresses answers on the fly at Brotli's slowest level (about
  // a second for the application script in a sanitizer build); gzip keeps page loads quick.
  const newContext = browser.newContext.bind(browser);
  browser.newContext = (options = {}) =>
    newContext({ ...options, extraHTTPHeaders: { "Accept-Encoding": "gzip, deflate", ...options.extraHTTPHeaders } });
  return browser;
}

/** The user an unprivileged host runs as: nobody when the tests run as root, else the tests' own. */
export const UNPRIVILEGED = process.getuid() === 0 ? { uid: 65534, gid: 65534 } : undefined;

/**
 * Starts `tarnwick-testhost serve` on a fresh data folder with a home and a runtime folder of its
 * own, so that the autostart entry, the protection key and the installer's downloads of one test
 * never meet another's. `env` adds to or overrides the host's environment (TARNWICK_DRIVES for
 * the drive letters it sees), `args` to its command line. `unprivileged` runs it as UNPRIVILEGED
 * through setpriv, its folders that user's; `launcher` is a command it is started through.
 */
export async function startHost({ prepare, env = {}, args = [], unprivileged = false, launcher = [] } = {}) {
  const runAs = unprivileged ? UNPRIVILEGED : undefined;
  // The run's folder is the runner's alone; another user's host lives where it can reach.
  const folder = mkdtempSync(join(runAs ? tmpdir() : (process.env.TARNWICK_RUN_DIR ?? tmpdir()), "e2e-"));
  const dataDir = join(folder, "data");
  const home = join(folder, "home");
  const runtimeDir = join(folder, "runtime");
  execFileSync("mkdir", ["-p", join(dataDir, "com.tarnwick.app"), home]);
  execFileSync("mkdir", ["-m", "700", runtimeDir]);
  const storePath = join(dataDir, "com.tarnwick.app", "backups.db");
  if (prepare) prepare(storePath);
  if (runAs) execFileSync("chown", ["-R", `${runAs.uid}:${runAs.gid}`, folder]);

  const command = [...launcher, testhost, "serve", "--data-dir", dataDir, ...args];
  if (runAs) command.unshift("setpriv", `--reuid=${runAs.uid}`, `--regid=${runAs.gid}`, "--clear-groups");
  const child = spawn(command[0], command.slice(1), {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_RUNTIME_DIR: runtimeDir,
      ...env,
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const firstLine = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => resolve(line));
    child.once("exit", (code) => reject(new Error(`tarnwick-testhost serve ended with ${code}`)));
    child.once("error", reject);
  });
  child.stdout.resume();
  const match = /^http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\S+)$/.exec(firstLine);
  if (!match) throw new Error(`unexpected first line: ${firstLine}`);
  const origin = `http://127.0.0.1:${match[1]}`;
  const token = match[2];

  // A connection of its own for every call: a pooled one that the host's keep-alive timer closes
  // just as it is reused fails the call with "other side closed".
  const post = (path, body) =>
    new Promise((resolve, reject) => {
      const data = JSON.stringify(body);
      const headers = { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(data) };
      const call = request(`${origin}${path}`, { method: "POST", agent: false, headers }, (response) => {
        let text = "";
        response.setEncoding("utf8");
        response.on("data", (chunk) => (text += chunk));
        response.on("end", () => {
          if (response.statusCode < 200 || response.statusCode >= 300) {
            reject(new Error(`${path} answered ${response.statusCode}`));
          } else {
            resolve(JSON.parse(text));
          }
        });
      });
      call.on("error", (error) => reject(new Error(`${path}: ${error.message}`)));
      call.end(data);
    });

  return {
    origin,
    token,
    home,
    dataDir,
    runtimeDir,
    storePath,
    /** The address of a page: the main window's, or the splash window's with `label`. */
    url(route = "/", label) {
      const query = `?token=${token}${label ? `&label=${label}` : ""}`;
      return `${origin}/${query}#${route}`;
    },
    /** Calls a command as the main window does and answers `{ok}` or `{error}`. */
    invoke(cmd, args = {}) {
      return post(`/invoke?token=${token}&label=main`, { cmd, args });
    },
    queueDialogAnswers(answers) {
      return post(`/test/dialog-answers?token=${token}`, { answers });
    },
    /** Sends an event to every page, as the native side does. */
    emit(event, payload = null) {
      return post(`/test/emit?token=${token}`, { event, payload });
    },
    /** Runs one scheduler pass in the host, as its background task would; answers `{ok}` or `{error}`. */
    schedulerPass() {
      return post(`/test/scheduler-pass?token=${token}`, {});
    },
    sql(statement) {
      return sqlite(storePath, statement);
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        // A host that does not stop must not hold the whole run.
        const force = setTimeout(() => child.kill("SIGKILL"), 15_000);
        await exited;
        clearTimeout(force);
      }
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

/** The CREATE TABLE statement of one of the store's tables, from the pages' own schema file. */
export function storeTable(name) {
  const schema = readFileSync(join(root, "web", "src", "lib", "schema.sql"), "utf8").replace(/--[^\n]*/g, "");
  const statement = schema.split(";").find((s) => new RegExp(`^\\s*CREATE TABLE IF NOT EXISTS ${name} `).test(s));
  if (!statement) throw new Error(`no table ${name} in web/src/lib/schema.sql`);
  return `${statement.replace(/\s+/g, " ").trim()};`;
}

/**
 * Runs `fn(host, context)` with a host of its own, started by `start(options)` (startHost unless
 * given), and, with `browser`, a context of that browser made with `context` options; the
 * context is closed and the host stopped however `fn` ends. Answers what `fn` answers.
 */
export async function withHost({ browser, context: contextOptions, start = startHost, ...options } = {}, fn) {
  const host = await start(options);
  let context;
  try {
    if (browser) context = await browser.newContext(contextOptions);
    return await fn(host, context);
  } finally {
    await context?.close();
    await host.stop();
  }
}

/** Runs one statement with the sqlite3 tool; rows come back as objects. */
export function sqlite(path, statement) {
  const out = execFileSync("sqlite3", ["-json", "-cmd", ".timeout 5000", path, statement], { encoding: "utf8" });
  return out.trim() ? JSON.parse(out) : [];
}

/**
 * A second connection to a store file that holds its write lock (`BEGIN EXCLUSIVE`, so no other
 * connection reads or writes) until `release` is called: a real sqlite3 process, as another
 * program of the user's would be.
 */
export async function holdStoreLock(path) {
  const holder = spawn("sqlite3", [path], { stdio: ["pipe", "pipe", "inherit"] });
  const ended = new Promise((resolve) => holder.once("exit", resolve));
  const lines = createInterface({ input: holder.stdout });
  const locked = new Promise((resolve, reject) => {
    lines.on("line", (line) => line === "locked" && resolve());
    holder.once("exit", (code) => reject(new Error(`sqlite3 ended with ${code} before it held the lock`)));
  });
  // A failed BEGIN ends the process (.bail) rather than report a lock it does not hold.
  holder.stdin.write(".bail on\n.timeout 5000\nBEGIN EXCLUSIVE;\nSELECT 'locked';\n");
  await locked;
  return {
    async release() {
      if (holder.exitCode === null) holder.stdin.end("COMMIT;\n");
      await ended;
    },
  };
}

/** Waits until `probe` answers something other than undefined, null or false. */
export async function until(probe, what, timeoutMs = 15_000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last !== undefined && last !== null && last !== false) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(String(last))})`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Opens a page and keeps every console line it writes. */
export async function openPage(context, url, { beforeLoad } = {}) {
  const page = await context.newPage();
  page.consoleLines = [];
  page.on("console", (message) => page.consoleLines.push(message.text()));
  page.on("pageerror", (error) => page.consoleLines.push(`pageerror: ${error.message}`));
  if (beforeLoad) await beforeLoad(page);
  if (url) await page.goto(url);
  return page;
}

/** The commands a page sent to the host, in order, as `{cmd, args}`. */
export function recordCalls(page) {
  const calls = [];
  page.on("request", (request) => {
    if (!request.url().includes("/invoke?")) return;
    calls.push(request.postDataJSON());
  });
  return calls;
}

export const DEFAULT_ROWS = [
  ["host", "localhost"],
  ["port", "3306"],
  ["user", "root"],
  ["password", ""],
  ["backup_path", ""],
  ["compress_backups", "false"],
  ["run_on_startup", "false"],
  ["minimize_to_tray", "true"],
  ["start_minimized", "false"],
  ["auto_verify", "false"],
  ["window_size_mode", "suitable"],
  ["mysql_data_path", "C:\\ProgramData\\MySQL\\MySQL Server 8.0\\Data"],
];

export const settingsRows = (host) => host.sql("SELECT key, value FROM settings ORDER BY rowid").map((r) => [r.key, r.value]);

/** The main window's layout has prepared the store once the scheduler widget has its answer. */
export async function waitForPreparedStore(page) {
  await page.locator('[data-testid="scheduler-status"]:not([data-state="loading"])').waitFor();
}
