import type { ReactNode } from "react";
import { Checkbox } from "../../components/ui/checkbox";
import { cn } from "../../components/ui/cn";
import { Label } from "../../components/ui/label";

/** A check box with its label (and icon) and a hint line under it. */
export function CheckRow(props: {
  id: string;
  icon?: ReactNode;
  label: string;
  hint: string;
  checked: boolean;
  disabled?: boolean;
  onChange(on: boolean): void;
}) {
  return (
    <div className={cn("flex items-start gap-3", props.disabled && "pointer-events-none opacity-50")}>
      <Checkbox
        id={props.id}
        checked={props.checked}
        disabled={props.disabled}
        onCheckedChange={(state) => props.onChange(state === true)}
        className="mt-0.5"
      />
      <div className="grid gap-1">
        <Label htmlFor={props.id} className="flex cursor-pointer items-center gap-2">
          {props.icon}
          {props.label}
        </Label>
        <p className="text-sm text-muted-foreground">{props.hint}</p>
      </div>
    </div>
  );
}
