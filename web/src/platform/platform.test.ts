import { beforeAll, describe, expect, it } from "vitest";
import { httpAddress } from "./http";
import { initPlatform, invoke, joinPath, listen, platformInfo } from "./index";

const posted: { key: string; id: number; cmd: string; args: Record<string, unknown> }[] = [];

beforeAll(async () => {
  window.webkit = {
    messageHandlers: {
      tarnwick: {
        postMessage(text: string) {
          const call = JSON.parse(text);
          posted.push(call);
          const answer =
            call.cmd === "plugin:event|listen"
              ? { kind: "answer", id: call.id, ok: 41 }
              : call.cmd === "ping"
                ? { kind: "answer", id: call.id, ok: "Pong!" }
                : { kind: "answer", id: call.id, error: `Command ${call.cmd} not found` };
          // The shell answers later, with JSON text as the argument.
          setTimeout(() => window.__TARNWICK__!.receive!(JSON.stringify(answer)), 0);
        },
      },
    },
  };
  // A setup-configuration address is the test host's alone; the shell's is never taken.
  window.__TARNWICK__ = { transport: "webkit", key: "k3y", label: "main", platform: "windows", pathSeparator: "\\", setupConfigUrl: "https://elsewhere/x" } as never;
  await initPlatform();
});

describe("webkit transport", () => {
  it("carries the key, answers by id and rejects with the native text", async () => {
    const [pong, missing] = await Promise.allSettled([invoke("ping"), invoke("nope", { a: 1 })]);
    expect(pong).toEqual({ status: "fulfilled", value: "Pong!" });
    expect(missing).toEqual({ status: "rejected", reason: "Command nope not found" });
    expect(posted.map((p) => [p.key, p.cmd, p.args])).toEqual([
      ["k3y", "ping", {}],
      ["k3y", "nope", { a: 1 }],
    ]);
    expect(new Set(posted.map((p) => p.id)).size).toBe(2);
  });

  it("hands pushed events to the handlers of that name", async () => {
    const seen: unknown[] = [];
    await listen("backup-finished", (payload) => seen.push(payload));
    window.__TARNWICK__!.receive!(JSON.stringify({ kind: "event", event: "install-status", payload: "x" }));
    window.__TARNWICK__!.receive!(JSON.stringify({ kind: "event", event: "backup-finished", payload: null }));
    expect(seen).toEqual([null]);
  });

  it("takes the shell's window, platform and separator only", () => {
    expect(platformInfo()).toEqual({ label: "main", platform: "windows", pathSeparator: "\\" });
  });

  it("joins paths with the separator the native side names", () => {
    expect(joinPath("C:\\Backups\\", "shop_2026.sql")).toBe("C:\\Backups\\shop_2026.sql");
    expect(joinPath("C:\\Backups", "\\x")).toBe("C:\\Backups\\x");
  });
});

describe("http transport", () => {
  const cases = [
    { url: "http://127.0.0.1:4321/?token=abc", picked: { token: "abc", label: "main" } },
    { url: "http://127.0.0.1:4321/?token=abc&label=splash#/splash", picked: { token: "abc", label: "splash" } },
    { url: "http://127.0.0.1:4321/", picked: undefined },
    { url: "http://localhost:4321/?token=abc", picked: undefined },
    { url: "https://127.0.0.1:4321/?token=abc", picked: undefined },
    { url: "http://example.com/?token=abc", picked: undefined },
  ];
  it.each(cases)("$url -> $picked", ({ url, picked }) => {
    expect(httpAddress(new URL(url) as unknown as Location)).toEqual(picked);
  });
});
