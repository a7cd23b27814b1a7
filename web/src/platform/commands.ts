// The native side's commands, one typed function each. The argument names are the ones the
// native side reads; every answer type is declared here once.
import { invoke } from "./index";

/** The server a command connects to, as the settings hold it. */
export interface Connection {
  host: string;
  port: number;
  user: string;
  password: string;
}

export interface VerificationResult {
  success: boolean;
  message: string;
  tables_count: number;
  sandbox_name: string;
}

/**
 * What `list_backup_databases` reads in a backup file before anything is restored: the databases
 * it creates or selects, those its statements write through qualified names besides, and the
 * leading words of the first statement that changes accounts, changes server settings, or runs
 * something whose targets cannot be told (each empty when the file has none).
 */
export interface BackupContents {
  databases: string[];
  qualified_databases: string[];
  account_statement: string;
  settings_statement: string;
  dynamic_statement: string;
}

export interface DetectedService {
  name: string;
  status: string;
  port: number;
  service_type: string;
}

export interface DatabaseInfo {
  name: string;
  tables_count: number;
  size_mb: number;
}

export interface TableInfo {
  name: string;
  row_count: number;
  data_size_mb: number;
}

/** What `check_port_status` answers for one port; absent fields come as null. */
export interface PortStatus {
  port: number;
  is_in_use: boolean;
  process_name?: string | null;
  pid?: number | null;
}

export type ServiceType = "apache" | "mysql";

export interface SchedulerStatus {
  failure: string | null;
}

export interface DetectedEnvironments {
  laragon: boolean;
  xampp: boolean;
  wamp: boolean;
}

// Databases and backups.
export const listDatabases = (connection: Connection) => invoke<DatabaseInfo[]>("list_databases", { ...connection });
export const listTables = (connection: Connection, dbName: string) =>
  invoke<TableInfo[]>("list_tables", { ...connection, dbName });
export const detectServices = () => invoke<DetectedService[]>("detect_services");
export const runBackup = (connection: Connection, databases: string[], destPath: string) =>
  invoke<string>("run_backup", { ...connection, databases, destPath });
export const runRawBackup = (connection: Connection, sourceDir: string, destDir: string) =>
  invoke<string>("run_raw_backup", { ...connection, sourceDir, destDir });
export const compressFile = (sourcePath: string, destPath: string) => invoke<void>("compress_file", { sourcePath, destPath });
export const verifyBackup = (connection: Connection, filePath: string) =>
  invoke<VerificationResult>("verify_backup", { ...connection, filePath });
/**
 * An empty `dbName` restores the file into the databases it creates and selects itself. Without
 * `external` the native side refuses a file that does anything beyond its own databases; an
 * external restore passes it once the user has been shown what the file does.
 */
export const runRestore = (connection: Connection, dbName: string, filePath: string, mysqlDataPath: string, external?: boolean) =>
  invoke<string>("run_restore", { ...connection, dbName, filePath, mysqlDataPath, ...(external === undefined ? {} : { external }) });
export const validateBackupFile = (filePath: string) => invoke<void>("validate_backup_file", { filePath });
export const listBackupDatabases = (filePath: string) => invoke<BackupContents>("list_backup_databases", { filePath });
export const detectXamppDataPath = () => invoke<string | null>("detect_xampp_data_path");

// Files.
export const getFileSize = (path: string) => invoke<number>("get_file_size", { path });
export const deleteFile = (path: string) => invoke<void>("delete_file", { path });

// Diagnostics.
export const checkPortStatus = (port: number) => invoke<PortStatus>("check_port_status", { port });
export const killProcess = (pid: number) => invoke<void>("kill_process", { pid });
export const fixPortConflict = (serviceType: ServiceType, oldPort: number, newPort: number) =>
  invoke<string>("fix_port_conflict", { serviceType, oldPort, newPort });
export const getSchedulerStatus = () => invoke<SchedulerStatus>("get_scheduler_status");

// Settings and the window.
export const protectPassword = (plain: string) => invoke<string>("protect_password", { plain });
export const unprotectPassword = (stored: string) => invoke<string>("unprotect_password", { stored });
export const applyWindowSize = (mode: string) => invoke<void>("apply_window_size", { mode });
export const updateMinimizeToTray = (enabled: boolean) => invoke<void>("update_minimize_to_tray", { enabled });
export const updateStartMinimized = (enabled: boolean) => invoke<void>("update_start_minimized", { enabled });
export const wasStartedMinimized = () => invoke<boolean>("was_started_minimized");
export const showSplashscreen = () => invoke<void>("show_splashscreen");
export const closeSplashscreen = () => invoke<void>("close_splashscreen");

// The environment installer.
export const getDetectedEnvironments = () => invoke<DetectedEnvironments>("get_detected_environments");
export const startOneClickInstall = (configUrl: string) => invoke<void>("start_one_click_install", { configUrl });
export const cancelInstall = () => invoke<void>("cancel_install");
