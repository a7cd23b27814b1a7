import { Input } from "../../components/ui/input";
import { Label } from "../../components/ui/label";

/** One connection field: it shows its setting and stores every edit at once. */
export function ConnectionField(props: {
  id: string;
  label: string;
  value: string;
  type?: string;
  placeholder?: string;
  disabled: boolean;
  onChange(value: string): void;
}) {
  return (
    <div className="grid gap-2">
      <Label htmlFor={props.id}>{props.label}</Label>
      <Input
        id={props.id}
        type={props.type}
        placeholder={props.placeholder}
        disabled={props.disabled}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </div>
  );
}
