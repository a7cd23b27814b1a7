export type WindowLabel = "main" | "splash";

export interface PlatformInfo {
  label: WindowLabel;
  platform: "linux" | "windows";
  pathSeparator: "/" | "\\";
  /** The installer's setup-configuration address, when the host names its own (tests only). */
  setupConfigUrl?: string;
}

export type EventHandler = (payload: unknown) => void;

/** One way of reaching the native side: calls with one answer each, and pushed events. */
export interface Transport {
  info: PlatformInfo;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Every event the native side pushes goes to this one receiver. */
  onEvent(receiver: (event: string, payload: unknown) => void): void;
}

/** An answer of the native side: exactly one of the two members. */
export type Answer = { ok: unknown } | { error: string };

export function settle(answer: Answer): unknown {
  if ("error" in answer) throw answer.error;
  return answer.ok;
}
