import { httpAddress, httpTransport } from "./http";
import type { EventHandler, PlatformInfo, Transport } from "./types";
import { webkitGlobal, webkitTransport } from "./webkit";

export type { PlatformInfo, WindowLabel } from "./types";

let transport: Transport | undefined;
let ready: Promise<Transport> | undefined;
const handlers = new Map<string, Map<number, EventHandler>>();

function dispatch(event: string, payload: unknown) {
  for (const handler of handlers.get(event)?.values() ?? []) handler(payload);
}

/** Finds the native side; the page renders only after this has answered. */
export function initPlatform(): Promise<Transport> {
  ready ??= (async () => {
    const native = webkitGlobal();
    let found: Transport;
    if (native) {
      found = webkitTransport(native);
    } else {
      const address = httpAddress(window.location);
      if (!address) throw new Error("This page was not opened by Tarnwick.");
      found = await httpTransport(address);
    }
    found.onEvent(dispatch);
    transport = found;
    return found;
  })();
  return ready;
}

function current(): Transport {
  if (!transport) throw new Error("the platform is not initialised yet");
  return transport;
}

export function platformInfo(): PlatformInfo {
  return current().info;
}

/** Joins path parts with the separator of the system the program runs on. */
export function joinPath(...parts: string[]): string {
  const separator = platformInfo().pathSeparator;
  return parts
    .filter((part) => part !== "")
    .map((part, i) => {
      let p = part;
      if (i > 0) while (p.startsWith(separator)) p = p.slice(1);
      if (i < parts.length - 1) while (p.endsWith(separator)) p = p.slice(0, -1);
      return p;
    })
    .join(separator);
}

/** Calls a command of the native side; rejects with the native side's error text. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const t = ready ? await ready : current();
  return (await t.invoke(cmd, args)) as T;
}

/** Subscribes to one event of the native side; answers the function that ends the subscription. */
export async function listen(event: string, handler: EventHandler): Promise<() => Promise<void>> {
  const eventId = await invoke<number>("plugin:event|listen", { event });
  let forEvent = handlers.get(event);
  if (!forEvent) handlers.set(event, (forEvent = new Map()));
  forEvent.set(eventId, handler);
  return async () => {
    handlers.get(event)?.delete(eventId);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}
