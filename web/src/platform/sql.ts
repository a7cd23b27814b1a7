import { invoke } from "./index";

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

export type SqlValue = string | number | boolean | null;

/** A handle on one store of the SQL bridge; one statement per call, values bound to $1, $2, ... */
export class Database {
  private constructor(readonly path: string) {}

  static async load(path: string): Promise<Database> {
    return new Database(await invoke<string>("plugin:sql|load", { db: path }));
  }

  execute(query: string, values: SqlValue[] = []): Promise<ExecuteResult> {
    return invoke<ExecuteResult>("plugin:sql|execute", { db: this.path, query, values });
  }

  select<T = Record<string, unknown>>(query: string, values: SqlValue[] = []): Promise<T[]> {
    return invoke<T[]>("plugin:sql|select", { db: this.path, query, values });
  }
}
