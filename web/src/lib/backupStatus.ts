/** The badge text: what stands before the first colon. */
export function statusLabel(status: string): string {
  const colon = status.indexOf(":");
  return colon === -1 ? status : status.slice(0, colon);
}

/** The reason: everything after the first ": ", inner ": " kept. */
export function failureReason(status: string): string {
  const separator = status.indexOf(": ");
  const reason = separator === -1 ? "" : status.slice(separator + 2);
  return reason || "No specific error reason recorded.";
}
