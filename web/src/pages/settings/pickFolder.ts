import { open } from "../../platform/dialog";

/**
 * Opens the folder chooser and hands a chosen folder to `apply`; only a single path text counts
 * as an answer, so a cancelled chooser changes nothing.
 */
export async function pickFolder(apply: (path: string) => void) {
  try {
    const answer = await open({ directory: true, multiple: false });
    if (typeof answer === "string" && answer) apply(answer);
  } catch (error) {
    console.error("Failed to open the folder chooser:", error);
  }
}
