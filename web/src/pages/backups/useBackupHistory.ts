import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { getBackups } from "../../lib/db";
import { listen } from "../../platform";
import type { Row } from "./backupRows";

/** The history rows, read at once and again after every finished backup. */
export function useBackupHistory() {
  const [rows, setRows] = useState<Row[]>([]);
  const [unread, setUnread] = useState(false);

  // Reloads may overlap (an event during a deletion); only the newest may replace the rows, so
  // a slow earlier read never brings back a row that a later one no longer holds.
  const newestReload = useRef(0);
  const reload = useCallback(async () => {
    const mine = ++newestReload.current;
    try {
      const fetched = (await getBackups()) as Row[];
      console.log("Fetched backups:", fetched);
      if (mine === newestReload.current) {
        setRows(fetched);
        setUnread(false);
      }
    } catch (error) {
      console.error("Failed to fetch backup history:", error);
      toast.error("Failed to fetch backup history.");
      // The layout says why; the rows shown are no longer the store's.
      if (mine === newestReload.current) setUnread(true);
    }
  }, []);

  useEffect(() => {
    let left = false;
    let stop: (() => Promise<void>) | undefined;
    const unsubscribe = (unlisten: () => Promise<void>) =>
      unlisten().catch((error) => console.error("Failed to unsubscribe from backup-finished:", error));
    void reload();
    listen("backup-finished", () => void reload())
      .then((unlisten) => {
        if (left) void unsubscribe(unlisten);
        else stop = unlisten;
      })
      .catch((error) => console.error("Failed to subscribe to backup-finished:", error));
    return () => {
      left = true;
      if (stop) void unsubscribe(stop);
    };
  }, [reload]);

  return { rows, unread, reload };
}
