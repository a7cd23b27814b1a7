// The manual backup: names, the commands in their fixed order, the history row and the automatic
// verification. It lives outside the page so that leaving the page never cuts it short; the page
// only tells whether it is still shown, which decides the toasts that belong to it.
import { toast } from "sonner";
import { invoke } from "../platform";
import { inFolder, isRawSafeName, labelAndStem, timeText } from "./backupNames";
import { addBackup, setVerification } from "./db";

export type BackupMode = "sql" | "raw";

export interface Connection {
  host: string;
  port: number;
  user: string;
  password: string;
}

export interface ManualBackup {
  names: readonly string[];
  mode: BackupMode;
  compress: boolean;
  autoVerify: boolean;
  backupPath: string;
  mysqlDataPath: string;
  connection: Connection;
  /** The native side's path separator. */
  separator: string;
}

interface VerificationResult {
  success: boolean;
  message: string;
}

/** Steps 5 and 6: the backup itself; answers the success text, the result path and its size. */
async function makeBackup(job: ManualBackup, stem: string, time: string) {
  const { connection, separator } = job;
  let text: string;
  let resultPath: string;
  if (job.mode === "sql") {
    const dumpPath = inFolder(job.backupPath, `${stem}_${time}.sql`, separator);
    text = await invoke<string>("run_backup", { ...connection, databases: [...job.names], destPath: dumpPath });
    resultPath = dumpPath;
    if (job.compress) {
      const gzPath = `${dumpPath}.gz`;
      await invoke("compress_file", { sourcePath: dumpPath, destPath: gzPath });
      resultPath = gzPath;
      try {
        await invoke("delete_file", { path: dumpPath });
      } catch (error) {
        // The ".gz" is whole; a dump left beside it costs space, not the backup.
        toast.info(`The uncompressed file ${dumpPath} could not be deleted: ${String(error)}`);
      }
    }
  } else {
    const name = job.names[0];
    if (!isRawSafeName(name)) throw `Invalid database name for a raw backup: ${name}`;
    resultPath = inFolder(job.backupPath, `RAW_${stem}_${time}`, separator);
    const sourceDir = inFolder(job.mysqlDataPath, name, separator);
    text = await invoke<string>("run_raw_backup", { sourceDir, destDir: resultPath });
  }

  let size = 0;
  try {
    size = await invoke<number>("get_file_size", { path: resultPath });
  } catch (error) {
    console.error("Failed to get file size:", error);
  }
  return { text, resultPath, size };
}

async function autoVerify(job: ManualBackup, rowId: number, filePath: string, shown: () => boolean) {
  toast.info("Starting automatic integrity verification...");
  try {
    const result = await invoke<VerificationResult>("verify_backup", { ...job.connection, filePath });
    // The row written above by its own id: the newest row may be a scheduled one by now.
    await setVerification(rowId, result.success, result.message);
    if (shown()) (result.success ? toast.success : toast.error)(`Auto-Verify: ${result.message}`);
  } catch (error) {
    console.error("Auto-verification failed:", error);
  }
}

/**
 * Runs one manual backup to its end and records it; answers whether it succeeded. `shown` tells
 * whether the page that started it is still there.
 */
export async function runManualBackup(job: ManualBackup, shown: () => boolean): Promise<boolean> {
  if (job.names.length === 0 || !job.backupPath) return false;
  const time = timeText(new Date());
  const { label, stem } = labelAndStem(job.names);
  const databases = JSON.stringify(job.names);

  let done: { text: string; resultPath: string; rowId: number };
  try {
    const { text, resultPath, size } = await makeBackup(job, stem, time);
    const rowId = await addBackup({
      database_name: label,
      databases,
      backup_type: job.mode,
      timestamp: new Date().toISOString(),
      file_size: size,
      status: "Success",
      file_path: resultPath,
      trigger_type: "manual",
    });
    done = { text, resultPath, rowId };
  } catch (error) {
    const reason = String(error);
    if (shown()) toast.error(`Backup failed: ${reason}`);
    try {
      await addBackup({
        database_name: label,
        databases,
        backup_type: job.mode,
        timestamp: new Date().toISOString(),
        file_size: 0,
        status: `Failed: ${reason}`,
        file_path: "N/A",
        trigger_type: "manual",
      });
    } catch (insertError) {
      console.error("Failed to record the failed backup:", insertError);
    }
    return false;
  }

  if (shown()) toast.success(done.text);
  if (job.autoVerify && job.mode === "sql") await autoVerify(job, done.rowId, done.resultPath, shown);
  return true;
}
