import { Activity, ClipboardClock, Database, History, LayoutDashboard, Menu, Server, Settings, TriangleAlert } from "lucide-react";
import { useEffect } from "react";
import { NavLink, Outlet } from "react-router";
import { storeTrouble, useStoreHealth } from "../lib/storeHealth";
import { SchedulerStatusWidget } from "./SchedulerStatusWidget";
import { ThemeToggle } from "./ThemeToggle";
import { cn } from "./ui/cn";

const NAVIGATION = [
  { to: "/", label: "Dashboard", icon: LayoutDashboard },
  { to: "/databases", label: "Databases", icon: Database },
  { to: "/environment", label: "Environment", icon: Server },
  { to: "/backups", label: "Backups", icon: History },
  { to: "/diagnostics", label: "Diagnostics", icon: Activity },
  { to: "/schedules", label: "Schedules", icon: ClipboardClock },
  { to: "/settings", label: "Settings", icon: Settings },
];

function Sidebar() {
  return (
    <aside className="flex h-full w-64 shrink-0 flex-col border-r bg-card">
      <div className="flex items-center gap-3 border-b px-6 py-5">
        <img src="/logo.png" alt="Tarnwick Logo" width={32} height={32} className="h-8 w-8 rounded-md" />
        <span className="text-xl font-bold tracking-wider" style={{ color: "#226694" }}>
          Tarnwick
        </span>
      </div>
      <nav className="flex-1 space-y-1 overflow-y-auto p-4">
        {NAVIGATION.map(({ to, label, icon: Icon }) => (
          <NavLink
            key={to}
            to={to}
            end
            caseSensitive
            className={({ isActive }) =>
              cn(
                "flex items-center gap-3 rounded-md px-3 py-2 text-sm font-medium transition-colors",
                isActive
                  ? "bg-secondary text-secondary-foreground"
                  : "text-muted-foreground hover:bg-secondary/60 hover:text-foreground",
              )
            }
          >
            <Icon className="h-4 w-4" />
            {label}
          </NavLink>
        ))}
      </nav>
      <div className="space-y-4 border-t p-4">
        <SchedulerStatusWidget />
        <div className="flex items-center justify-between">
          <div className="flex flex-col">
            <span className="text-[10px] font-semibold uppercase tracking-widest text-muted-foreground">
              System Engine
            </span>
            <span className="flex items-center gap-1.5 text-xs text-muted-foreground">
              <span className="h-1.5 w-1.5 rounded-full bg-green-500" />
              v1.2.0-stable
            </span>
          </div>
          <ThemeToggle />
        </div>
      </div>
    </aside>
  );
}

/** Every page's word that the store could not be opened or read, with the store's error. */
function StoreTroubleAlert() {
  const trouble = useStoreHealth((state) => storeTrouble(state.failures));
  // The console says what the alert shows, for whoever reads the program's log.
  useEffect(() => {
    if (trouble) console.warn("Shown in the layout:", trouble);
  }, [trouble]);
  if (!trouble) return null;
  return (
    <div
      role="alert"
      data-testid="store-trouble"
      className="mb-6 flex items-start gap-2 rounded-md border border-destructive/50 bg-destructive/10 p-3 text-sm text-destructive"
    >
      <TriangleAlert className="mt-0.5 h-4 w-4 shrink-0" />
      <span>{trouble}</span>
    </div>
  );
}

export function AppLayout() {
  return (
    <div className="flex h-screen w-full overflow-hidden bg-background text-foreground">
      <Sidebar />
      <div className="flex h-full flex-1 flex-col overflow-hidden">
        <header className="flex h-14 shrink-0 items-center border-b px-4 md:hidden">
          <Menu className="h-5 w-5" />
        </header>
        <main className="flex-1 overflow-y-auto p-8">
          <StoreTroubleAlert />
          <Outlet />
        </main>
      </div>
    </div>
  );
}
