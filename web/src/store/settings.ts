import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { DEFAULT_MYSQL_DATA_PATH, getDb } from "../lib/db";
import { applyPrimaryColor } from "../lib/theme";
import {
  type Connection,
  applyWindowSize,
  protectPassword,
  unprotectPassword,
  updateMinimizeToTray,
  updateStartMinimized,
} from "../platform/commands";

export type WindowSizeMode = "suitable" | "fixed" | "maximized";
export const TEAL = "188.7 94.5% 30%";

export interface SettingsValues {
  host: string;
  port: number;
  user: string;
  password: string;
  backupPath: string;
  mysqlDataPath: string;
  compressBackups: boolean;
  autoVerify: boolean;
  runOnStartup: boolean;
  minimizeToTray: boolean;
  startMinimized: boolean;
  windowSizeMode: string;
  primaryColor: string;
  /** Set once a load has succeeded; nothing is written to the store before. */
  isInitialized: boolean;
  /** Set when the last load failed, so that the splash page hands over all the same. */
  initializeFailed: boolean;
  /** The last failed load's error text; empty otherwise. */
  initializeError: string;
  /** A load is running. */
  initializing: boolean;
}

export interface SettingsActions {
  setHost(host: string): void;
  setPort(port: unknown): void;
  setUser(user: string): void;
  setPassword(password: string): void;
  setBackupPath(path: string): void;
  setMysqlDataPath(path: string): void;
  setCompressBackups(on: boolean): void;
  setAutoVerify(on: boolean): void;
  setWindowSizeMode(mode: string): void;
  setPrimaryColor(color: string): void;
  setRunOnStartup(on: boolean): Promise<void>;
  setMinimizeToTray(on: boolean): Promise<void>;
  setStartMinimized(on: boolean): Promise<void>;
  initialize(): Promise<void>;
  syncToDb(): Promise<void>;
}

export type SettingsState = SettingsValues & SettingsActions;

export const INITIAL_SETTINGS: SettingsValues = {
  host: "localhost",
  port: 3306,
  user: "root",
  password: "",
  backupPath: "",
  mysqlDataPath: DEFAULT_MYSQL_DATA_PATH,
  compressBackups: false,
  autoVerify: false,
  runOnStartup: false,
  minimizeToTray: true,
  startMinimized: false,
  windowSizeMode: "suitable",
  primaryColor: TEAL,
  isInitialized: false,
  initializeFailed: false,
  initializeError: "",
  initializing: false,
};

/** The values the user sets; the other fields of `SettingsValues` tell the load's state. */
type EditableKey = Exclude<keyof SettingsValues, "isInitialized" | "initializeFailed" | "initializeError" | "initializing">;

const flag = (on: boolean) => (on ? "true" : "false");
const loadAutostart = () => import("../platform/autostart");

// The autostart entry is one file that two actions may touch at once (clearing the start-up box
// disables it and clears start-minimised, which re-enables an entry it still finds). Each such
// action starts only when the one before it has ended, so a re-enable never outlives a later
// disable.
let autostartTail: Promise<unknown> = Promise.resolve();
function afterPreviousAutostart(action: () => Promise<void>): Promise<void> {
  const run = autostartTail.then(action);
  autostartTail = run.catch(() => {});
  return run;
}

/** The twelve rows in the order they are written. */
async function writeAllRows(s: SettingsValues) {
  // Protect first: a failure here must not leave some rows written with the new state.
  const password = await protectPassword(s.password);
  const rows: [string, string][] = [
    ["host", s.host],
    ["port", String(s.port)],
    ["user", s.user],
    ["password", password],
    ["backup_path", s.backupPath],
    ["mysql_data_path", s.mysqlDataPath],
    ["compress_backups", flag(s.compressBackups)],
    ["run_on_startup", flag(s.runOnStartup)],
    ["minimize_to_tray", flag(s.minimizeToTray)],
    ["start_minimized", flag(s.startMinimized)],
    ["auto_verify", flag(s.autoVerify)],
    ["window_size_mode", s.windowSizeMode],
  ];
  // One statement: the rows land together or not at all, and a write is one round trip, so the
  // newest values are stored soon after the user set them.
  const cases = rows.map(([key], i) => `WHEN '${key}' THEN $${i + 1}`).join(" ");
  const keys = rows.map(([key]) => `'${key}'`).join(", ");
  const db = await getDb();
  await db.execute(
    `UPDATE settings SET value = CASE key ${cases} END WHERE key IN (${keys})`,
    rows.map(([, value]) => value),
  );
}

let initializing: Promise<void> | undefined;
// What the user set before a load had succeeded: the load's answer keeps these, and the first
// write after it stores them.
const editedBeforeLoad = new Set<EditableKey>();

export const useSettingsStore = create<SettingsState>()(
  persist(
    (set, get) => {
      // One write in flight at a time; changes made meanwhile share one more write, which
      // reads the state when it starts, so the newest values always land last.
      let running: Promise<void> | undefined;
      let queued: Promise<void> | undefined;
      const startWrite = (): Promise<void> => {
        const write = writeAllRows(get())
          .catch((error) => console.error("Failed to sync settings to DB:", error))
          .finally(() => {
            if (running === write) running = undefined;
          });
        running = write;
        return write;
      };
      const syncToDb = (): Promise<void> => {
        // Until a load has succeeded the state holds defaults, not what is stored: writing it
        // would put them over the user's settings.
        if (!get().isInitialized) return Promise.resolve();
        if (queued) return queued;
        if (running) {
          queued = running.then(() => {
            queued = undefined;
            return startWrite();
          });
          return queued;
        }
        return startWrite();
      };
      // Every change the user makes goes through here.
      const edit = (values: Partial<Pick<SettingsValues, EditableKey>>) => {
        if (!get().isInitialized) for (const key of Object.keys(values)) editedBeforeLoad.add(key as EditableKey);
        set(values);
      };
      const setAndSync = (values: Partial<Pick<SettingsValues, EditableKey>>) => {
        edit(values);
        void syncToDb();
      };

      return {
        ...INITIAL_SETTINGS,
        setHost: (host) => setAndSync({ host }),
        setPort: (port) => setAndSync({ port: Number(port) }),
        setUser: (user) => setAndSync({ user }),
        setPassword: (password) => setAndSync({ password }),
        setBackupPath: (backupPath) => setAndSync({ backupPath }),
        setMysqlDataPath: (mysqlDataPath) => setAndSync({ mysqlDataPath }),
        setCompressBackups: (compressBackups) => setAndSync({ compressBackups }),
        setAutoVerify: (autoVerify) => setAndSync({ autoVerify }),
        setWindowSizeMode: (windowSizeMode) => {
          setAndSync({ windowSizeMode });
          void applyWindowSize(windowSizeMode).catch(() => {});
        },
        setPrimaryColor: (primaryColor) => {
          edit({ primaryColor });
          applyPrimaryColor(primaryColor);
        },
        setRunOnStartup: (on) =>
          afterPreviousAutostart(async () => {
            try {
              const autostart = await loadAutostart();
              await (on ? autostart.enable() : autostart.disable());
              edit({ runOnStartup: on });
              await syncToDb();
            } catch (error) {
              console.error("Failed to update autostart:", error);
            }
          }),
        setMinimizeToTray: async (on) => {
          edit({ minimizeToTray: on });
          try {
            await updateMinimizeToTray(on);
            await syncToDb();
          } catch (error) {
            console.error("Failed to update minimize to tray:", error);
          }
        },
        setStartMinimized: (on) =>
          afterPreviousAutostart(async () => {
            try {
              const autostart = await loadAutostart();
              // Rewriting the entry keeps its program path current.
              if (await autostart.isEnabled()) await autostart.enable();
              await updateStartMinimized(on);
              edit({ startMinimized: on });
              await syncToDb();
            } catch (error) {
              console.error("Failed to update start minimized:", error);
            }
          }),
        syncToDb,
        // A call after a failed load tries again; after a good one it does nothing.
        initialize: () => {
          if (get().isInitialized) return Promise.resolve();
          initializing ??= initializeStore(get, set).finally(() => {
            initializing = undefined;
          });
          return initializing;
        },
      };
    },
    {
      name: "quorvale-settings",
      version: 0,
      storage: createJSONStorage(() => localStorage),
      // Only the colour lives in the browser's storage; the rest (the password above all)
      // stays in the store file.
      partialize: (state) => ({ primaryColor: state.primaryColor }),
    },
  ),
);

type Get = () => SettingsState;
type Set = (values: Partial<SettingsValues>) => void;

async function initializeStore(get: Get, set: Set) {
  set({ initializing: true });
  try {
    const db = await getDb();
    const rows = await db.select<{ key: string; value: string | null }>("SELECT * FROM settings");
    const map = new Map(rows.map((row) => [row.key, row.value ?? ""]));
    const autostart = await loadAutostart();
    const autostartOn = await autostart.isEnabled();

    const storedRunOnStartup = map.get("run_on_startup") === "true";
    const storedPassword = map.get("password") ?? "";
    const password = storedPassword ? await unprotectPassword(storedPassword) : "";
    const port = Number(map.get("port") ?? "");
    const current = get();
    const loaded: Pick<SettingsValues, EditableKey> = {
      host: map.get("host") || current.host,
      user: map.get("user") || current.user,
      backupPath: map.get("backup_path") || current.backupPath,
      mysqlDataPath: map.get("mysql_data_path") || current.mysqlDataPath,
      password: password || current.password,
      port: map.has("port") && port !== 0 && !Number.isNaN(port) ? port : current.port,
      compressBackups: map.get("compress_backups") === "true",
      runOnStartup: autostartOn,
      minimizeToTray: map.get("minimize_to_tray") === "true",
      startMinimized: map.get("start_minimized") === "true",
      autoVerify: map.get("auto_verify") === "true",
      primaryColor: map.get("primary_color") || current.primaryColor,
      windowSizeMode: map.get("window_size_mode") || "suitable",
    };
    // What the user set while the load ran (or before) stands over what was read.
    const keepEdits = () => {
      const now = get();
      for (const key of editedBeforeLoad) (loaded as Record<EditableKey, unknown>)[key] = now[key];
    };
    keepEdits();
    await updateMinimizeToTray(loaded.minimizeToTray);
    await updateStartMinimized(loaded.startMinimized);
    keepEdits();
    applyPrimaryColor(loaded.primaryColor);

    const edited = editedBeforeLoad.size > 0;
    editedBeforeLoad.clear();
    set({ ...loaded, isInitialized: true, initializeFailed: false, initializeError: "", initializing: false });
    if (edited || storedRunOnStartup !== loaded.runOnStartup) await get().syncToDb();
  } catch (error) {
    console.error("Failed to initialize settings store:", error);
    set({ initializeFailed: true, initializeError: String(error), initializing: false });
  }
}

/**
 * The settings as stored, for every use of them: waits for the load when it still runs and tries
 * a failed one again. Rejects with "Settings could not be loaded: {}" when they cannot be read, so
 * that no use goes on with the defaults.
 */
export async function loadedSettings(): Promise<SettingsValues> {
  await useSettingsStore.getState().initialize();
  const state = useSettingsStore.getState();
  if (!state.isInitialized) throw `Settings could not be loaded: ${state.initializeError}`;
  return state;
}

/** The server connection the settings hold. */
export const connectionOf = (s: SettingsValues): Connection => ({ host: s.host, port: s.port, user: s.user, password: s.password });

/** The stored connection, once the settings have been read: never the defaults of a store still loading. */
export const storedConnection = async (): Promise<Connection> => connectionOf(await loadedSettings());
