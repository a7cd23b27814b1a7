import { failureReason } from "../../lib/backupStatus";
import type { BackupRecord } from "../../lib/db";
import { databaseList, healthOf, isCompressed, isRaw } from "./backupRows";
import { Badge } from "./parts";

export function DetailLine({ record }: { record: BackupRecord }) {
  const names = databaseList(record);
  const health = healthOf(record);
  return (
    <div className="grid gap-4 p-4 md:grid-cols-2" data-testid="detail-line">
      <div className="space-y-2">
        <div className="text-sm font-medium">{names.length > 1 ? "Databases in this backup:" : "Target Database:"}</div>
        <div className="flex flex-wrap gap-2">
          {names.map((name, i) => (
            <Badge key={i} tone="muted" testId="database-chip">
              {name}
            </Badge>
          ))}
        </div>
      </div>
      <div className="space-y-2 text-sm">
        <div className="flex flex-wrap items-center gap-2">
          <span className="font-medium">Backup Type:</span>
          <Badge tone="plain" testId="backup-type">{isRaw(record) ? "Raw Copy (Physical)" : "SQL Dump"}</Badge>
          {isCompressed(record) && <Badge tone="primary" testId="compressed">Compressed</Badge>}
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <span className="font-medium">Health &amp; Integrity:</span>
          <Badge tone={health === "Verified Healthy" ? "success" : health === "Verification Failed" ? "warning" : "plain"} testId="health">
            {health}
          </Badge>
        </div>
        {record.verification_message && (
          <p className="text-xs italic text-muted-foreground" data-testid="verification-message">
            {record.verification_message}
          </p>
        )}
      </div>
      {record.status !== "Success" && (
        <div className="space-y-1 text-sm md:col-span-2">
          <div className="font-medium text-destructive">Failure Reason:</div>
          <p className="text-destructive" data-testid="failure-reason">
            {failureReason(record.status)}
          </p>
        </div>
      )}
    </div>
  );
}
