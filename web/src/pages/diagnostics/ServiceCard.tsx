import { Loader2, Search, Skull, Wrench } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../../components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../components/ui/card";
import { cn } from "../../components/ui/cn";
import type { PortStatus } from "../../platform/commands";
import type { KillTarget, Service } from "./ports";

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between text-sm">
      <span className="text-muted-foreground">{label}</span>
      <span className="font-medium">{children}</span>
    </div>
  );
}

export function ServiceCard(props: {
  service: Service;
  status: PortStatus | null;
  onKill(target: KillTarget): void;
  onChangePort(service: Service): void;
  onIdentify(service: Service): void;
}) {
  const { service, status } = props;
  const identify = (
    <Button variant="outline" size="sm" onClick={() => props.onIdentify(service)}>
      <Search className="h-4 w-4" />
      Identify Service
    </Button>
  );
  return (
    <Card data-testid="service-card">
      <CardHeader>
        <div className="flex items-center justify-between gap-2">
          <CardTitle>{service.title}</CardTitle>
          <span
            className={cn(
              "rounded-full border px-2.5 py-0.5 text-xs font-semibold",
              status?.is_in_use ? "bg-primary text-primary-foreground" : "bg-secondary text-muted-foreground",
            )}
          >
            {`Port ${service.port}`}
          </span>
        </div>
        <CardDescription>Checks if the standard port is occupied.</CardDescription>
      </CardHeader>
      <CardContent className="space-y-3">
        {!status ? (
          <div className="flex justify-center py-4" data-testid="card-loading">
            <Loader2 className="h-6 w-6 animate-spin text-muted-foreground" />
          </div>
        ) : status.is_in_use ? (
          <>
            <Row label="Status:">
              <span className="text-red-600">Active / In Use</span>
            </Row>
            <Row label="Process:">{status.process_name || "Unknown"}</Row>
            <Row label="PID:">{status.pid ?? "N/A"}</Row>
            <div className="flex flex-wrap gap-2 pt-2">
              <Button
                size="sm"
                variant="destructive"
                onClick={() => {
                  if (status.pid !== null && status.pid !== undefined)
                    props.onKill({ pid: status.pid, name: status.process_name || "Unknown" });
                }}
              >
                <Skull className="h-4 w-4" />
                Kill Process
              </Button>
              <Button variant="outline" size="sm" onClick={() => props.onChangePort(service)}>
                <Wrench className="h-4 w-4" />
                Change Port
              </Button>
              {identify}
            </div>
          </>
        ) : (
          <>
            <Row label="Status:">
              <span className="text-green-600">Inactive / Available</span>
            </Row>
            <p className="text-sm text-muted-foreground">
              {`Port ${service.port} is not in use. If your database service should be running, check your service manager.`}
            </p>
            <div className="pt-2">{identify}</div>
          </>
        )}
      </CardContent>
    </Card>
  );
}
