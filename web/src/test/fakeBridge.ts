// A stand-in for the native side in component tests: records every call and answers through
// handlers that each test sets. The browser tests use the real native side.
export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeBridge {
  calls: Call[] = [];
  handlers = new Map<string, Handler>();
  /** The id of the last row inserted, counting on as SQLite's AUTOINCREMENT does. */
  lastInsertId = 0;

  constructor() {
    this.reset();
  }

  reset() {
    this.calls = [];
    this.lastInsertId = 0;
    fakeInfo.pathSeparator = "/";
    this.handlers = new Map<string, Handler>([
      ["plugin:sql|load", (args) => args.db],
      ["plugin:sql|execute", (args) => this.executed(args)],
      ["plugin:sql|select", () => []],
      ["plugin:autostart|is_enabled", () => false],
      ["plugin:autostart|enable", () => null],
      ["plugin:autostart|disable", () => null],
      ["update_minimize_to_tray", () => null],
      ["update_start_minimized", () => null],
      ["was_started_minimized", () => false],
      ["show_splashscreen", () => null],
      ["close_splashscreen", () => null],
      ["protect_password", (args) => (args.plain ? `protected:${args.plain}` : "")],
      ["unprotect_password", (args) => String(args.stored).replace(/^protected:/, "")],
    ]);
  }

  /** The answer of a statement that went through: an insert takes the next id. */
  executed(args: Record<string, unknown>) {
    if (/^\s*INSERT\b/i.test(String(args.query))) return { rowsAffected: 1, lastInsertId: ++this.lastInsertId };
    return { rowsAffected: 1, lastInsertId: this.lastInsertId };
  }

  on(cmd: string, handler: Handler) {
    this.handlers.set(cmd, handler);
  }

  /**
   * Holds the settings load's own read of `rows` until the function answered is called; the
   * store's preparation reads the settings first and is answered at once. `others` answers every
   * other select (by default with a row, so that nothing is seeded).
   */
  holdSettingsLoad(rows: Record<string, string>, others: Handler = () => [{ key: "k" }]): () => void {
    let answer!: () => void;
    const held = new Promise<void>((resolve) => (answer = resolve));
    const stored = Object.entries(rows).map(([key, value]) => ({ key, value }));
    let reads = 0;
    this.on("plugin:sql|select", async (args) => {
      if (args.query !== "SELECT * FROM settings") return others(args);
      if (++reads > 1) await held;
      return stored;
    });
    return answer;
  }

  /** SQL text of every statement, in the order they were sent. */
  statements(): string[] {
    return this.calls.filter((c) => c.cmd.startsWith("plugin:sql|") && c.args.query).map((c) => String(c.args.query));
  }

  async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ cmd, args });
    await Promise.resolve();
    const handler = this.handlers.get(cmd);
    if (!handler) throw `Command ${cmd} not found`;
    return handler(args);
  }
}

/** What `platformInfo()` answers; a test may switch the separator to the Windows one. */
export const fakeInfo: { label: "main"; platform: "linux" | "windows"; pathSeparator: "/" | "\\" } = {
  label: "main",
  platform: "linux",
  pathSeparator: "/",
};

export const bridge = new FakeBridge();

const listeners = new Map<string, Set<(payload: unknown) => void>>();

/** Sends an event to the handlers subscribed through `listen`, as the native side would. */
export function emit(event: string, payload: unknown) {
  for (const handler of listeners.get(event) ?? []) handler(payload);
}

/** The module that `vi.mock("../platform", ...)` installs. */
export const fakePlatform = {
  invoke: (cmd: string, args?: Record<string, unknown>) => bridge.invoke(cmd, args),
  listen: async (event: string, handler: (payload: unknown) => void) => {
    let forEvent = listeners.get(event);
    if (!forEvent) listeners.set(event, (forEvent = new Set()));
    forEvent.add(handler);
    return async () => void forEvent.delete(handler);
  },
  platformInfo: () => ({ ...fakeInfo }),
  joinPath: (...parts: string[]) => parts.join(fakeInfo.pathSeparator),
  initPlatform: async () => undefined,
};
