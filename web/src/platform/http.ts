import type { Answer, PlatformInfo, Transport } from "./types";
import { settle } from "./types";

/**
 * The browser-test host's transport. Taken only for a page loaded from the loopback address
 * with a token, so a page served from anywhere else never sends calls over HTTP.
 */
export function httpAddress(location: Location): { token: string; label: string } | undefined {
  if (location.protocol !== "http:" || location.hostname !== "127.0.0.1") return undefined;
  const query = new URLSearchParams(location.search);
  const token = query.get("token");
  if (!token) return undefined;
  return { token, label: query.get("label") ?? "main" };
}

export async function httpTransport(address: { token: string; label: string }): Promise<Transport> {
  const token = encodeURIComponent(address.token);
  const label = encodeURIComponent(address.label);
  const config = await fetch(`/config?token=${token}&label=${label}`);
  if (!config.ok) throw new Error(`the test host refused the page (${config.status})`);
  const { label: shownLabel, platform, pathSeparator, setupConfigUrl } = (await config.json()) as PlatformInfo;
  // The test host may point the installer at its own setup configuration; the desktop shell never does.
  const info: PlatformInfo = { label: shownLabel, platform, pathSeparator };
  if (typeof setupConfigUrl === "string") info.setupConfigUrl = setupConfigUrl;
  let receiver: (event: string, payload: unknown) => void = () => {};
  let source: EventSource | undefined;

  return {
    info,
    async invoke(cmd, args) {
      const response = await fetch(`/invoke?token=${token}&label=${label}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ cmd, args }),
      });
      if (!response.ok) throw `The test host answered ${response.status}`;
      return settle((await response.json()) as Answer);
    },
    onEvent(r) {
      receiver = r;
      if (source) return;
      source = new EventSource(`/events?token=${token}`);
      source.onmessage = (message) => {
        const { event, payload } = JSON.parse(message.data) as { event: string; payload: unknown };
        receiver(event, payload);
      };
    },
  };
}
