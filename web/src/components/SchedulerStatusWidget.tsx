import { ClipboardClock, Clock, TriangleAlert } from "lucide-react";
import { useEffect, useState } from "react";
import { getActiveSchedulesCount } from "../lib/db";
import { listen } from "../platform";
import { getSchedulerStatus, type SchedulerStatus } from "../platform/commands";

/** The failure of the scheduler's last pass, or null; a host that cannot tell has none. */
async function schedulerFailure(): Promise<string | null> {
  try {
    return (await getSchedulerStatus()).failure;
  } catch {
    return null;
  }
}

export const SCHEDULER_POLL_MS = 10_000;

/** Counts the active schedule rows, and shows the failure of the scheduler's last pass. */
export function SchedulerStatusWidget() {
  const [count, setCount] = useState<number | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    const poll = async () => {
      let next = 0;
      try {
        next = Number(await getActiveSchedulesCount());
      } catch (error) {
        console.error(error);
      }
      const failed = await schedulerFailure();
      if (live) {
        setCount(next);
        setFailure(failed);
      }
    };
    void poll();
    const timer = setInterval(poll, SCHEDULER_POLL_MS);
    let stop: (() => Promise<void>) | undefined;
    listen("scheduler-status", (payload) => live && setFailure((payload as SchedulerStatus | null)?.failure ?? null))
      .then((unlisten) => (live ? (stop = unlisten) : void unlisten()))
      .catch((error) => console.error("Failed to subscribe to scheduler-status:", error));
    return () => {
      live = false;
      clearInterval(timer);
      void stop?.();
    };
  }, []);

  if (failure) {
    return (
      <div data-testid="scheduler-status" data-state="failed" className="flex items-start gap-3" title={failure}>
        <TriangleAlert className="mt-0.5 h-5 w-5 shrink-0 text-destructive" />
        <div className="flex min-w-0 flex-col">
          <span className="text-sm font-semibold text-destructive">Scheduler Problem</span>
          <span className="line-clamp-3 break-words text-xs text-muted-foreground">{failure}</span>
        </div>
      </div>
    );
  }

  if (count === null) {
    return (
      <div data-testid="scheduler-status" data-state="loading" className="flex animate-pulse items-center gap-3 opacity-50">
        <ClipboardClock className="h-5 w-5 text-muted-foreground" />
        <div className="flex flex-1 flex-col gap-1.5">
          <div className="h-2.5 w-24 rounded bg-muted-foreground/30" />
          <div className="h-2 w-16 rounded bg-muted-foreground/20" />
        </div>
      </div>
    );
  }
  if (count > 0) {
    return (
      <div data-testid="scheduler-status" data-state="active" className="flex items-center gap-3">
        <div className="relative">
          <ClipboardClock className="h-5 w-5 text-primary" />
          <span className="absolute -right-0.5 -top-0.5 h-2 w-2 animate-pulse rounded-full bg-green-500" />
        </div>
        <div className="flex flex-col">
          <span className="text-sm font-semibold">Scheduler Active</span>
          <span className="text-xs text-muted-foreground">
            {count} active {count === 1 ? "task" : "tasks"}
          </span>
        </div>
      </div>
    );
  }
  return (
    <div data-testid="scheduler-status" data-state="idle" className="flex items-center gap-3">
      <Clock className="h-5 w-5 text-muted-foreground opacity-50" />
      <div className="flex flex-col">
        <span className="text-sm font-semibold text-muted-foreground">Scheduler Idle</span>
        <span className="text-xs italic text-muted-foreground">No active tasks</span>
      </div>
    </div>
  );
}
