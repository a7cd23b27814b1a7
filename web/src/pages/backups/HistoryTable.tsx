import { ChevronDown, ChevronRight, Loader2, RotateCcw, ShieldCheck, Trash2 } from "lucide-react";
import { Fragment, useState } from "react";
import { Card, CardContent } from "../../components/ui/card";
import { EmptyTableRow, OpeningTableHead } from "../../components/ui/table-parts";
import { statusLabel } from "../../lib/backupStatus";
import { formatBytes } from "../../lib/formatBytes";
import { capitalised } from "../../lib/text";
import { isRaw, isZip, shortDate, type Row } from "./backupRows";
import { DetailLine } from "./DetailLine";
import { Badge, IconButton } from "./parts";

/** The history rows, each opening onto its detail line, with the actions a row offers. */
export function HistoryTable(props: {
  rows: Row[];
  unread: boolean;
  verifyingId: number | null;
  onVerify(row: Row): void;
  onRestore(row: Row): void;
  onDelete(row: Row): void;
}) {
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(new Set());
  const toggle = (id: number) =>
    setExpanded((open) => {
      const next = new Set(open);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  return (
    <Card>
      <CardContent className="p-0">
        <table className="w-full text-sm">
          <OpeningTableHead cell="p-3" labels={["Database", "Source", "Timestamp", "Size", "Status"]} />
          <tbody>
            {props.unread ? (
              <EmptyTableRow columns={7} className="p-6">
                The backup history could not be read.
              </EmptyTableRow>
            ) : props.rows.length === 0 ? (
              <EmptyTableRow columns={7} className="p-6">
                No backup history found.
              </EmptyTableRow>
            ) : (
              props.rows.map((row) => {
                const open = expanded.has(row.id);
                const good = row.status === "Success";
                const trigger = row.trigger_type || "manual";
                return (
                  <Fragment key={row.id}>
                    <tr
                      className="cursor-pointer border-b hover:bg-secondary/40"
                      onClick={() => toggle(row.id)}
                      data-testid="history-row"
                      data-id={row.id}
                      aria-expanded={open}
                    >
                      <td className="p-3">
                        {open ? <ChevronDown className="h-4 w-4" /> : <ChevronRight className="h-4 w-4" />}
                      </td>
                      <td className="p-3 font-medium">{row.database_name}</td>
                      <td className="p-3">
                        <Badge tone={trigger === "scheduled" ? "primary" : "plain"} testId="source-badge">
                          {capitalised(trigger)}
                        </Badge>
                      </td>
                      <td className="p-3" data-testid="row-date">{shortDate(row.timestamp)}</td>
                      <td className="p-3" data-testid="row-size">{formatBytes(row.file_size)}</td>
                      <td className="p-3">
                        <Badge tone={good ? "success" : "warning"} testId="status-badge">
                          {statusLabel(row.status)}
                        </Badge>
                      </td>
                      <td className="p-3" onClick={(event) => event.stopPropagation()}>
                        <div className="flex justify-end gap-1">
                          {!isRaw(row) && (
                            <IconButton
                              title="Verify Integrity"
                              disabled={!good || props.verifyingId === row.id}
                              onClick={() => props.onVerify(row)}
                            >
                              {props.verifyingId === row.id ? (
                                <Loader2 className="h-4 w-4 animate-spin" />
                              ) : (
                                <ShieldCheck className="h-4 w-4" />
                              )}
                            </IconButton>
                          )}
                          {!isZip(row) && (
                            <IconButton title="Restore" disabled={!good} onClick={() => props.onRestore(row)}>
                              <RotateCcw className="h-4 w-4" />
                            </IconButton>
                          )}
                          <IconButton title="Delete" onClick={() => props.onDelete(row)}>
                            <Trash2 className="h-4 w-4 text-destructive" />
                          </IconButton>
                        </div>
                      </td>
                    </tr>
                    {open && (
                      <tr className="border-b bg-secondary/20">
                        <td colSpan={7}>
                          <DetailLine record={row} />
                        </td>
                      </tr>
                    )}
                  </Fragment>
                );
              })
            )}
          </tbody>
        </table>
      </CardContent>
    </Card>
  );
}
