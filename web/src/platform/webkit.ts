import type { Answer, PlatformInfo, Transport } from "./types";
import { settle } from "./types";

interface NativeGlobal {
  transport: "webkit";
  key: string;
  label: PlatformInfo["label"];
  platform: PlatformInfo["platform"];
  pathSeparator: PlatformInfo["pathSeparator"];
  receive?: (text: string) => void;
}

type Message =
  | ({ kind: "answer"; id: number } & Answer)
  | { kind: "event"; event: string; payload: unknown };

declare global {
  interface Window {
    __TARNWICK__?: NativeGlobal;
    webkit?: { messageHandlers: { tarnwick?: { postMessage(text: string): void } } };
  }
}

export function webkitGlobal(): NativeGlobal | undefined {
  const native = window.__TARNWICK__;
  return native && native.transport === "webkit" ? native : undefined;
}

/** The desktop shell's message handler; answers and events come back as JSON text. */
export function webkitTransport(native: NativeGlobal): Transport {
  const handler = window.webkit?.messageHandlers.tarnwick;
  if (!handler) throw new Error("the shell's message handler is missing");
  const waiting = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  let receiver: (event: string, payload: unknown) => void = () => {};
  let nextId = 1;

  native.receive = (text: string) => {
    const message = JSON.parse(text) as Message;
    if (message.kind === "event") {
      receiver(message.event, message.payload);
      return;
    }
    const call = waiting.get(message.id);
    if (!call) return;
    waiting.delete(message.id);
    try {
      call.resolve(settle(message));
    } catch (error) {
      call.reject(error);
    }
  };

  return {
    info: { label: native.label, platform: native.platform, pathSeparator: native.pathSeparator },
    invoke(cmd, args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        handler.postMessage(JSON.stringify({ key: native.key, id, cmd, args }));
      });
    },
    onEvent(r) {
      receiver = r;
    },
  };
}
