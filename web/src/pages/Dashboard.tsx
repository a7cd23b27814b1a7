import { ChevronDown, ChevronRight, CircleAlert, CircleCheck, Database, History } from "lucide-react";
import { useEffect, useState } from "react";
import { Card, CardContent, CardHeader, CardTitle } from "../components/ui/card";
import { cn } from "../components/ui/cn";
import { failureReason, statusLabel } from "../lib/backupStatus";
import { getBackups, type BackupRecord } from "../lib/db";

const isSuccess = (record: BackupRecord) => record.status === "Success";

function StatCard({ title, value, icon, tone }: { title: string; value: number | string; icon: React.ReactNode; tone?: string }) {
  return (
    <Card>
      <CardHeader className="flex flex-row items-center justify-between space-y-0 pb-2">
        <CardTitle className="text-sm font-medium">{title}</CardTitle>
        {icon}
      </CardHeader>
      <CardContent>
        <div className={cn("text-2xl font-bold", tone)} data-testid={`stat-${title}`}>
          {value}
        </div>
      </CardContent>
    </Card>
  );
}

export function Dashboard() {
  const [records, setRecords] = useState<BackupRecord[]>([]);
  const [expanded, setExpanded] = useState<number | null>(null);
  // A history that could not be read is shown as unknown, not as empty; the layout says why.
  const [unread, setUnread] = useState(false);

  useEffect(() => {
    let live = true;
    getBackups()
      .then((rows) => live && setRecords(rows))
      .catch((error) => {
        console.error("Failed to load backups:", error);
        if (live) setUnread(true);
      });
    return () => {
      live = false;
    };
  }, []);

  const successful = records.filter(isSuccess).length;
  const recent = records.slice(0, 5);
  const count = (value: number) => (unread ? "–" : value);

  return (
    <div className="space-y-6">
      <div>
        <h1 className="text-3xl font-bold tracking-tight">Dashboard</h1>
        <p className="text-muted-foreground">Overview of your local database backup system.</p>
      </div>

      <div className="grid gap-4 md:grid-cols-3">
        <StatCard title="Total Backups" value={count(records.length)} icon={<History className="h-4 w-4 text-muted-foreground" />} />
        <StatCard
          title="Successful"
          value={count(successful)}
          tone="text-green-600"
          icon={<CircleCheck className="h-4 w-4 text-green-600" />}
        />
        <StatCard
          title="Failed"
          value={count(records.length - successful)}
          tone="text-destructive"
          icon={<CircleAlert className="h-4 w-4 text-destructive" />}
        />
      </div>

      <Card>
        <CardHeader>
          <CardTitle>Recent Activity</CardTitle>
        </CardHeader>
        <CardContent>
          {unread ? (
            <p className="text-sm text-destructive" data-testid="history-unread">
              The backup history could not be read.
            </p>
          ) : recent.length === 0 ? (
            <p className="text-sm text-muted-foreground">No recent backup activity.</p>
          ) : (
            <ul className="space-y-2">
              {recent.map((record) => {
                const failed = !isSuccess(record);
                const open = failed && expanded === record.id;
                const toggle = () => setExpanded(open ? null : (record.id ?? null));
                return (
                  <li key={record.id} className="rounded-md border" data-testid="recent-row" data-id={record.id}>
                    <div
                      className={cn("flex items-center justify-between p-3", failed && "cursor-pointer hover:bg-secondary/60")}
                      onClick={failed ? toggle : undefined}
                      role={failed ? "button" : undefined}
                      aria-expanded={failed ? open : undefined}
                    >
                      <div className="flex items-center gap-3">
                        <span className="flex h-4 w-4 items-center justify-center">
                          {failed && (open ? <ChevronDown className="h-4 w-4" /> : <ChevronRight className="h-4 w-4" />)}
                        </span>
                        <Database className="h-4 w-4 text-muted-foreground" />
                        <div className="flex flex-col">
                          <span className="font-medium">{record.database_name}</span>
                          <span className="text-xs text-muted-foreground">
                            {new Date(record.timestamp).toLocaleString()}
                          </span>
                        </div>
                      </div>
                      <span
                        className={cn(
                          "rounded-full px-2.5 py-0.5 text-xs font-semibold",
                          failed ? "bg-destructive/15 text-destructive" : "bg-green-500/15 text-green-600",
                        )}
                        data-testid="status-badge"
                      >
                        {failed ? statusLabel(record.status) : "Success"}
                      </span>
                    </div>
                    {open && (
                      <div className="flex items-start gap-2 border-t bg-destructive/5 p-3 text-sm text-destructive" data-testid="failure-reason">
                        <CircleAlert className="mt-0.5 h-4 w-4 shrink-0" />
                        <span>{failureReason(record.status)}</span>
                      </div>
                    )}
                  </li>
                );
              })}
            </ul>
          )}
        </CardContent>
      </Card>
    </div>
  );
}
