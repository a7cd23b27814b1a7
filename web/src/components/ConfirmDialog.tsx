import type { ReactNode } from "react";
import { Button } from "./ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "./ui/dialog";

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  description: ReactNode;
  confirmLabel: ReactNode;
  onConfirm: () => void;
  /** Cancel, Escape or a click outside. */
  onCancel: () => void;
  /** An action that cannot be taken back (delete, kill) shows its button in the destructive style. */
  destructive?: boolean;
  /** While the confirmed action runs, both buttons are disabled and the dialog stays open. */
  busy?: boolean;
  testId?: string;
}

/** A question the user answers with one of its two buttons: it has no close control of its own. */
export function ConfirmDialog(props: ConfirmDialogProps) {
  const busy = props.busy ?? false;
  return (
    <Dialog open={props.open} onOpenChange={(open) => !open && !busy && props.onCancel()}>
      <DialogContent role="alertdialog" hideClose data-testid={props.testId}>
        <DialogHeader>
          <DialogTitle>{props.title}</DialogTitle>
          <DialogDescription>{props.description}</DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" onClick={props.onCancel} disabled={busy}>
            Cancel
          </Button>
          <Button variant={props.destructive ? "destructive" : "default"} onClick={props.onConfirm} disabled={busy}>
            {props.confirmLabel}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
