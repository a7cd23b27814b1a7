import { cn } from "../../components/ui/cn";
import type { DetectedService } from "../../platform/commands";

/** What a chip shows of a service's name: the part before the first " (". */
export function serviceDisplayName(name: string): string {
  const cut = name.indexOf(" (");
  return cut === -1 ? name : name.slice(0, cut);
}

function webMarker(port: number): string {
  if (port === 443) return "HTTPS";
  if (port === 80) return "HTTP";
  return "WEB";
}

export function ServiceChip({ service, onPick }: { service: DetectedService; onPick(service: DetectedService): void }) {
  const text = `${serviceDisplayName(service.name)} : ${service.port}`;
  const chip = "inline-flex items-center gap-2 rounded-full border px-3 py-1 text-xs font-medium";
  const marker = "rounded-full px-1.5 py-0.5 text-[10px] font-bold";
  if (service.service_type === "apache") {
    return (
      <span className={chip} data-testid="service-chip">
        <span className={cn(marker, "bg-secondary text-secondary-foreground")}>{webMarker(service.port)}</span>
        {text}
      </span>
    );
  }
  return (
    <button
      type="button"
      className={cn(chip, "hover:bg-secondary")}
      data-testid="service-chip"
      onClick={() => onPick(service)}
    >
      <span className={cn(marker, "bg-primary text-primary-foreground")}>SQL</span>
      {text}
    </button>
  );
}
