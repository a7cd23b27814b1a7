// The services the page watches and the rules for a port the user types.
import type { ServiceType } from "../../platform/commands";

export interface Service {
  title: string;
  type: ServiceType;
  port: number;
}

export const SERVICES: Service[] = [
  { title: "Web Server (Apache/Nginx)", type: "apache", port: 80 },
  { title: "MySQL / MariaDB", type: "mysql", port: 3306 },
];
export const CARD_PORTS = [3306, 80];

/** When the report's lines 1 to 5 appear, in ms after its answer. */
export const REPORT_STEPS_MS = [100, 400, 800, 1200, 1600];

export const PORT_REFUSED = "Please enter a valid port number (1-65535)";

/** A port typed by the user: a whole number from 1 to 65535, else null. */
export function validPort(value: number): number | null {
  return Number.isInteger(value) && value >= 1 && value <= 65535 ? value : null;
}

/** The custom port checker reads the whole number that the text starts with. */
export const leadingNumber = (text: string): number => Number.parseInt(text, 10);

export interface KillTarget {
  pid: number;
  name: string;
}
