import { invoke } from "./index";

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  filters?: { name: string; extensions: string[] }[];
  title?: string;
  defaultPath?: string;
}

/** The open dialog: a path, several paths when `multiple`, or null when cancelled. */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options });
}

/** The folder chooser: one folder; only a single path text counts as an answer. */
export async function chooseFolder(): Promise<string | null> {
  const answer = await open({ directory: true, multiple: false });
  return typeof answer === "string" ? answer : null;
}
