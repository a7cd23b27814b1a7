import { runRestore as runRestoreCommand } from "../../platform/commands";
import { loadedSettings, storedConnection } from "../../store/settings";

/**
 * An empty `dbName` restores the file into the databases it creates and selects itself; `external`
 * lets it write what the Restore External File warning showed beyond those.
 */
export async function runRestore(dbName: string, filePath: string, external?: boolean) {
  const { mysqlDataPath } = await loadedSettings();
  return runRestoreCommand(await storedConnection(), dbName, filePath, mysqlDataPath, external);
}
