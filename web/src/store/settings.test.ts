import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { forgetDbForTests } from "../lib/db";
import { bridge } from "../test/fakeBridge";
import { INITIAL_SETTINGS, loadedSettings, useSettingsStore } from "./settings";

vi.mock("../platform", async () => (await import("../test/fakeBridge")).fakePlatform);

beforeEach(() => {
  bridge.reset();
  forgetDbForTests();
  localStorage.clear();
  useSettingsStore.setState(INITIAL_SETTINGS);
});
afterEach(() => vi.restoreAllMocks());

/** The settings rows the store wrote, as "key=value" in the order of the statements. */
function writes(): string[] {
  return bridge.calls
    .filter((c) => String(c.args.query ?? "").startsWith("UPDATE settings"))
    .flatMap((c) =>
      [...String(c.args.query).matchAll(/WHEN '(\w+)' THEN \$(\d+)/g)].map(
        ([, key, n]) => `${key}=${(c.args.values as string[])[Number(n) - 1]}`,
      ),
    );
}

function rows(map: Record<string, string>) {
  bridge.on("plugin:sql|select", (args) =>
    args.query === "SELECT * FROM settings" ? Object.entries(map).map(([key, value]) => ({ key, value })) : [{ key: "k" }],
  );
}

describe("syncToDb", () => {
  // What is written is the state of a store whose load has succeeded.
  beforeEach(() => useSettingsStore.setState({ isInitialized: true }));

  it("writes one state at a time, and the newest state last", async () => {
    const store = useSettingsStore.getState();
    store.setHost("a");
    store.setHost("b");
    store.setHost("c");
    await useSettingsStore.getState().syncToDb();

    const hosts = writes().filter((w) => w.startsWith("host="));
    expect(hosts[0]).toBe("host=a");
    expect(hosts.at(-1)).toBe("host=c");
    // Each write's twelve rows go in one statement, after the protection of its password.
    const sequence = bridge.calls
      .filter((c) => c.cmd === "protect_password" || String(c.args.query ?? "").startsWith("UPDATE settings"))
      .map((c) => (c.cmd === "protect_password" ? "protect" : "rows"));
    expect(sequence).toEqual(Array.from({ length: hosts.length }, () => ["protect", "rows"]).flat());
    expect(writes().slice(0, 12)).toEqual([
      "host=a", "port=3306", "user=root", "password=", "backup_path=",
      `mysql_data_path=${INITIAL_SETTINGS.mysqlDataPath}`, "compress_backups=false", "run_on_startup=false",
      "minimize_to_tray=true", "start_minimized=false", "auto_verify=false", "window_size_mode=suitable",
    ]);
  });

  it("writes no row when the password cannot be protected", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.on("protect_password", () => {
      throw "no key";
    });
    useSettingsStore.getState().setUser("admin");
    await useSettingsStore.getState().syncToDb();
    expect(writes()).toEqual([]);
    expect(log).toHaveBeenCalledWith("Failed to sync settings to DB:", "no key");
  });

  it("keeps the password out of local storage and the console", async () => {
    const spies = (["log", "error", "warn", "info", "debug"] as const).map((m) =>
      vi.spyOn(console, m).mockImplementation(() => {}),
    );
    bridge.on("plugin:sql|execute", () => {
      throw "database is locked";
    });
    useSettingsStore.getState().setPassword("s3cret pass");
    useSettingsStore.getState().setPrimaryColor("239 84% 67%");
    await useSettingsStore.getState().syncToDb();

    expect(bridge.calls.some((c) => c.cmd === "protect_password" && c.args.plain === "s3cret pass")).toBe(true);
    const stored = Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`);
    expect(stored).toEqual(['quorvale-settings={"state":{"primaryColor":"239 84% 67%"},"version":0}']);
    const printed = spies.flatMap((s) => s.mock.calls.flat().map(String)).join("\n");
    expect(printed).toContain("database is locked");
    expect(printed).not.toContain("s3cret");
  });
});

describe("initialize", () => {
  const cases: { rows: Record<string, string>; expect: Record<string, unknown> }[] = [
    { rows: { port: "0" }, expect: { port: 3306 } },
    { rows: { port: "not a port" }, expect: { port: 3306 } },
    { rows: { port: "3307" }, expect: { port: 3307 } },
    { rows: { host: "", user: "" }, expect: { host: "localhost", user: "root" } },
    { rows: { password: "protected:pw" }, expect: { password: "pw" } },
    { rows: { password: "plain legacy" }, expect: { password: "plain legacy" } },
    { rows: { compress_backups: "TRUE" }, expect: { compressBackups: false } },
    { rows: { window_size_mode: "" }, expect: { windowSizeMode: "suitable" } },
    { rows: { primary_color: "24.6 95% 53.1%" }, expect: { primaryColor: "24.6 95% 53.1%" } },
    { rows: { minimize_to_tray: "false", start_minimized: "true" }, expect: { minimizeToTray: false, startMinimized: true } },
  ];
  it.each(cases)("loads $rows as $expect", async ({ rows: r, expect: e }) => {
    rows(r);
    await useSettingsStore.getState().initialize();
    expect(useSettingsStore.getState()).toMatchObject({ ...e, isInitialized: true });
  });

  it("pushes both switches to the native side and follows the autostart entry", async () => {
    rows({ run_on_startup: "true", minimize_to_tray: "false", start_minimized: "true" });
    bridge.on("plugin:autostart|is_enabled", () => false);
    await useSettingsStore.getState().initialize();
    const pushed = bridge.calls.filter((c) => c.cmd.startsWith("update_"));
    expect(pushed).toEqual([
      { cmd: "update_minimize_to_tray", args: { enabled: false } },
      { cmd: "update_start_minimized", args: { enabled: true } },
    ]);
    expect(useSettingsStore.getState().runOnStartup).toBe(false);
    expect(writes()).toContain("run_on_startup=false");
  });

  it("marks a failed load so that the splash page can still hand over", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.on("plugin:sql|load", () => {
      throw "unable to open database file";
    });
    await useSettingsStore.getState().initialize();
    expect(useSettingsStore.getState()).toMatchObject({ isInitialized: false, initializeFailed: true });
    expect(log).toHaveBeenCalledWith("Failed to initialize settings store:", "unable to open database file");
  });
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("a load that fails or comes late", () => {
  it("writes nothing while no load has succeeded, and a retry loads what is stored", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.on("plugin:sql|select", () => {
      throw "database is locked";
    });
    await useSettingsStore.getState().initialize();
    expect(useSettingsStore.getState()).toMatchObject({
      isInitialized: false,
      initializeFailed: true,
      initializeError: "database is locked",
      initializing: false,
    });
    const store = useSettingsStore.getState();
    store.setCompressBackups(true);
    await store.setMinimizeToTray(false);
    await useSettingsStore.getState().syncToDb();
    expect(writes()).toEqual([]);
    await expect(loadedSettings()).rejects.toBe("Settings could not be loaded: database is locked");
    expect(log).toHaveBeenCalledWith("Failed to initialize settings store:", "database is locked");

    // The lock has gone: the next load keeps the two switches set meanwhile and the stored rest.
    rows({ host: "db.stored", port: "3310", compress_backups: "false", minimize_to_tray: "true" });
    await expect(loadedSettings()).resolves.toMatchObject({ host: "db.stored", port: 3310 });
    expect(useSettingsStore.getState()).toMatchObject({
      isInitialized: true,
      initializeFailed: false,
      initializeError: "",
      compressBackups: true,
      minimizeToTray: false,
    });
    expect(writes()).toEqual(expect.arrayContaining(["host=db.stored", "port=3310", "compress_backups=true", "minimize_to_tray=false"]));
    expect(bridge.calls.filter((c) => c.cmd === "update_minimize_to_tray").at(-1)!.args).toEqual({ enabled: false });
  });

  it("keeps what the user typed while the load ran, and writes it once the load is in", async () => {
    const answer = bridge.holdSettingsLoad({ host: "localhost", port: "3306", user: "stored_user", password: "protected:pw" });
    const loading = useSettingsStore.getState().initialize();
    await settle();
    useSettingsStore.getState().setHost("127.0.0.1");
    useSettingsStore.getState().setPort("3307");
    await settle();
    expect(writes()).toEqual([]);

    answer();
    await loading;
    await useSettingsStore.getState().syncToDb();
    expect(useSettingsStore.getState()).toMatchObject({ host: "127.0.0.1", port: 3307, user: "stored_user", password: "pw" });
    expect(writes().slice(0, 4)).toEqual(["host=127.0.0.1", "port=3307", "user=stored_user", "password=protected:pw"]);
  });

  it("lets every use wait for a load that still runs", async () => {
    const answer = bridge.holdSettingsLoad({ host: "db.stored" });
    const loading = useSettingsStore.getState().initialize();
    let used: { host: string } | undefined;
    void loadedSettings().then((s) => (used = s));
    await settle();
    expect(used).toBeUndefined();
    answer();
    await loading;
    await vi.waitFor(() => expect(used).toMatchObject({ host: "db.stored" }));
  });
});

describe("switches", () => {
  beforeEach(() => useSettingsStore.setState({ isInitialized: true }));

  it("clearing run-on-startup disables the entry before the row is written", async () => {
    useSettingsStore.setState({ runOnStartup: true });
    await useSettingsStore.getState().setRunOnStartup(false);
    const cmds = bridge.calls.map((c) => c.cmd);
    expect(cmds.indexOf("plugin:autostart|disable")).toBeLessThan(cmds.indexOf("protect_password"));
    expect(writes()).toContain("run_on_startup=false");
  });

  it("runs one autostart action at a time, so clearing both switches leaves no entry", async () => {
    // The entry as the native side keeps it; each call takes a moment, as over the real transport.
    let entry = true;
    let inFlight = 0;
    let overlapped = false;
    const slow = (effect: () => unknown) => async () => {
      overlapped ||= inFlight > 0;
      inFlight++;
      await new Promise((resolve) => setTimeout(resolve, 20));
      inFlight--;
      return effect();
    };
    bridge.on("plugin:autostart|is_enabled", slow(() => entry));
    bridge.on("plugin:autostart|enable", slow(() => (entry = true) && null));
    bridge.on("plugin:autostart|disable", slow(() => (entry = false) || null));
    useSettingsStore.setState({ runOnStartup: true, startMinimized: true });

    // As the Settings page does when the start-up box is cleared.
    const store = useSettingsStore.getState();
    await Promise.all([store.setRunOnStartup(false), store.setStartMinimized(false)]);

    expect(overlapped).toBe(false);
    expect(entry).toBe(false);
    const autostart = bridge.calls.map((c) => c.cmd).filter((c) => c.startsWith("plugin:autostart|"));
    expect(autostart).toEqual(["plugin:autostart|disable", "plugin:autostart|is_enabled"]);
    expect(useSettingsStore.getState()).toMatchObject({ runOnStartup: false, startMinimized: false });
  });

  it("keeps start-minimised unchanged when the native side refuses it", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.on("update_start_minimized", () => {
      throw "refused";
    });
    await useSettingsStore.getState().setStartMinimized(true);
    expect(useSettingsStore.getState().startMinimized).toBe(false);
    expect(log).toHaveBeenCalledWith("Failed to update start minimized:", "refused");
  });

  it("setPort converts the field text", () => {
    const cases: [unknown, number][] = [["", 0], ["3310", 3310]];
    for (const [input, port] of cases) {
      useSettingsStore.getState().setPort(input);
      expect(useSettingsStore.getState().port).toBe(port);
    }
    useSettingsStore.getState().setPort("abc");
    expect(useSettingsStore.getState().port).toBeNaN();
  });
});
