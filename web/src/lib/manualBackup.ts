// The manual backup: names, the commands in their fixed order, the history row and the automatic
// verification. It lives outside the page so that leaving the page never cuts it short; the page
// only tells whether it is still shown, which decides the toasts that belong to it.
import { toast } from "sonner";
import { compressFile, deleteFile, getFileSize, runBackup, runRawBackup, verifyBackup, type Connection } from "../platform/commands";
import { inFolder, isRawSafeName, labelAndStem, timeText } from "./backupNames";
import { addBackup, setVerification, type BackupRecord } from "./db";

export type BackupMode = "sql" | "raw";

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

/**
 * A dump that was written whole but could not be compressed: it stays and is the backup recorded;
 * the toast names it and why the compression failed, never calling the backup failed.
 */
class CompressionFailed extends Error {
  constructor(
    readonly reason: string,
    readonly dumpPath: string,
  ) {
    // The native answer may begin with the same words; they are said once.
    super(`Compression failed: ${reason.replace(/^Compression failed: /, "")}. The uncompressed backup ${dumpPath} was kept.`);
  }
}

async function sizeOf(path: string): Promise<number> {
  try {
    return await getFileSize(path);
  } catch (error) {
    console.error("Failed to get file size:", error);
    return 0;
  }
}

/** Steps 5 and 6: the backup itself; answers the success text, the result path and its size. */
async function makeBackup(job: ManualBackup, stem: string, time: string) {
  const { connection, separator } = job;
  let text: string;
  let resultPath: string;
  if (job.mode === "sql") {
    const dumpPath = inFolder(job.backupPath, `${stem}_${time}.sql`, separator);
    // The dump and the compression each write under a partial name and remove it when they fail,
    // so a failure leaves nothing under a backup's name.
    text = await runBackup(connection, [...job.names], dumpPath);
    resultPath = dumpPath;
    if (job.compress) {
      const gzPath = `${dumpPath}.gz`;
      try {
        await compressFile(dumpPath, gzPath);
      } catch (error) {
        throw new CompressionFailed(String(error), dumpPath);
      }
      resultPath = gzPath;
      try {
        await deleteFile(dumpPath);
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
    text = await runRawBackup(connection, sourceDir, resultPath);
  }
  return { text, resultPath, size: await sizeOf(resultPath) };
}

/** What the user is told when a written backup has no row. */
export function unrecordedText(path: string, error: unknown): string {
  return `The backup ${path} was written, but its record could not be stored: ${String(error)}`;
}

async function autoVerify(job: ManualBackup, rowId: number, filePath: string, shown: () => boolean) {
  toast.info("Starting automatic integrity verification...");
  try {
    const result = await verifyBackup(job.connection, filePath);
    // The row written above by its own id: the newest row may be a scheduled one by now.
    await setVerification(rowId, result.success, result.message);
    if (shown()) (result.success ? toast.success : toast.error)(`Auto-Verify: ${result.message}`);
  } catch (error) {
    // The command itself failed (a private server that cannot start, say): the row and the
    // user are told as for a verification that failed, never the console alone.
    const message = `Verification failed: ${String(error)}`;
    console.error("Auto-verification failed:", error);
    if (shown()) toast.error(message);
    try {
      await setVerification(rowId, false, message);
    } catch (updateError) {
      console.error("Failed to record the verification:", updateError);
    }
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

  const row = (fields: Pick<BackupRecord, "file_size" | "status" | "file_path">): BackupRecord => ({
    database_name: label,
    databases,
    backup_type: job.mode,
    timestamp: new Date().toISOString(),
    trigger_type: "manual",
    ...fields,
  });

  let made: { text: string; resultPath: string; size: number };
  let compressionFailed = false;
  try {
    made = await makeBackup(job, stem, time);
  } catch (error) {
    if (!(error instanceof CompressionFailed)) {
      const reason = String(error);
      if (shown()) toast.error(`Backup failed: ${reason}`);
      try {
        await addBackup(row({ file_size: 0, status: `Failed: ${reason}`, file_path: "N/A" }));
      } catch (insertError) {
        console.error("Failed to record the failed backup:", insertError);
      }
      return false;
    }
    // The dump is a whole backup and is recorded as one, as the scheduler records it; the
    // error toast tells that the compression failed and why.
    made = { text: error.message, resultPath: error.dumpPath, size: await sizeOf(error.dumpPath) };
    compressionFailed = true;
  }

  let done: { text: string; resultPath: string; rowId: number };
  try {
    const rowId = await addBackup(row({ file_size: made.size, status: "Success", file_path: made.resultPath }));
    done = { text: made.text, resultPath: made.resultPath, rowId };
  } catch (error) {
    // The file is whole: the user is told where it is, never that the backup failed.
    if (shown()) toast.error(unrecordedText(made.resultPath, error));
    return false;
  }

  if (shown()) (compressionFailed ? toast.error : toast.success)(done.text);
  if (job.autoVerify && job.mode === "sql") await autoVerify(job, done.rowId, done.resultPath, shown);
  return true;
}
