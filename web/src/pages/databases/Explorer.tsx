import { Loader2 } from "lucide-react";
import { Button } from "../../components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import type { TableInfo } from "../../platform/commands";

const grouped = (n: number) => n.toLocaleString();

/** The tables of one database, with their totals. */
export function Explorer(props: { open: boolean; name: string; loading: boolean; tables: TableInfo[]; onClose(): void }) {
  const { tables } = props;
  const rows = tables.reduce((sum, t) => sum + t.row_count, 0);
  const size = tables.reduce((sum, t) => sum + t.data_size_mb, 0);
  const total = (title: string, value: React.ReactNode) => (
    <div className="rounded-md border p-3">
      <div className="text-xs text-muted-foreground">{title}</div>
      <div className="text-xl font-bold" data-testid={`total-${title}`}>
        {value}
      </div>
    </div>
  );
  return (
    <Dialog open={props.open} onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent className="max-h-[90vh] max-w-3xl overflow-y-auto">
        <DialogHeader>
          <DialogTitle>Database Explorer</DialogTitle>
          <DialogDescription>Viewing tables in {props.name}</DialogDescription>
        </DialogHeader>
        {props.loading ? (
          <div className="flex items-center gap-2 py-8 text-sm text-muted-foreground">
            <Loader2 className="h-4 w-4 animate-spin" />
            Analyzing table structures...
          </div>
        ) : (
          <>
            <div className="grid grid-cols-3 gap-3">
              {total("Total Tables", tables.length)}
              {total("Total Rows", grouped(rows))}
              {total(
                "Total Size",
                <>
                  {size.toFixed(2)}
                  <span className="ml-1 text-sm font-normal">MB</span>
                </>,
              )}
            </div>
            {tables.length === 0 ? (
              <p className="text-sm text-muted-foreground">No tables found in this database.</p>
            ) : (
              <table className="w-full text-sm" data-testid="tables">
                <thead>
                  <tr className="border-b text-left text-muted-foreground">
                    <th className="py-2">Table Name</th>
                    <th className="py-2 text-right">Rows</th>
                    <th className="py-2 text-right">Data Size</th>
                  </tr>
                </thead>
                <tbody>
                  {tables.map((t, i) => (
                    <tr key={`${i}-${t.name}`} className="border-b last:border-0">
                      <td className="py-2 font-mono">{t.name}</td>
                      <td className="py-2 text-right">{grouped(t.row_count)}</td>
                      <td className="py-2 text-right">{`${t.data_size_mb.toFixed(2)} MB`}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </>
        )}
        <DialogFooter>
          <Button variant="outline" onClick={props.onClose}>
            Close
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
