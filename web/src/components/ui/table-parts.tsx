import type { ReactNode } from "react";
import { cn } from "./cn";

/**
 * The header of a table whose rows open: a narrow column for the open toggle, the labels, and
 * "Actions" aligned right. `cell` is the padding the table's cells share.
 */
export function OpeningTableHead({ labels, cell }: { labels: readonly string[]; cell: string }) {
  return (
    <thead className="border-b text-left text-muted-foreground">
      <tr>
        <th className={cn("w-8", cell)} />
        {labels.map((label) => (
          <th key={label} className={cn(cell, "font-medium")}>
            {label}
          </th>
        ))}
        <th className={cn(cell, "text-right font-medium")}>Actions</th>
      </tr>
    </thead>
  );
}

/** The one row a table shows when it has none, across all its columns. */
export function EmptyTableRow({ columns, className, children }: { columns: number; className: string; children: ReactNode }) {
  return (
    <tr>
      <td colSpan={columns} className={cn(className, "text-center text-muted-foreground")}>
        {children}
      </td>
    </tr>
  );
}
