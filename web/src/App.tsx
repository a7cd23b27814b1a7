import { lazy, Suspense, useEffect, type ComponentType, type CSSProperties } from "react";
import { HashRouter, Route } from "react-router";
import { Toaster } from "sonner";
import { AppLayout } from "./components/AppLayout";
import { ExactRoutes } from "./components/ExactRoutes";
import { applyPrimaryColor, useTheme } from "./lib/theme";
import { Dashboard } from "./pages/Dashboard";
import { Settings } from "./pages/Settings";
import { Splash } from "./pages/Splash";
import { useInstallerStore } from "./store/installer";
import { useSettingsStore } from "./store/settings";

// Pages beyond the first screen come as chunks of their own, loaded when first opened.
const DatabasesPage = lazy(() => import("./pages/databases/DatabasesPage").then((m) => ({ default: m.DatabasesPage })));
const BackupsPage = lazy(() => import("./pages/backups/BackupsPage").then((m) => ({ default: m.BackupsPage })));
const EnvironmentPage = lazy(() => import("./pages/Environment").then((m) => ({ default: m.EnvironmentPage })));
const SchedulesPage = lazy(() => import("./pages/schedules/SchedulesPage").then((m) => ({ default: m.SchedulesPage })));
const DiagnosticsPage = lazy(() => import("./pages/diagnostics/DiagnosticsPage").then((m) => ({ default: m.DiagnosticsPage })));

/** A page chunk, drawn once it has loaded. */
function Later({ page: Page }: { page: ComponentType }) {
  return (
    <Suspense fallback={null}>
      <Page />
    </Suspense>
  );
}

// Toasts in the card colours of the current theme.
const TOAST_COLOURS = {
  "--normal-bg": "hsl(var(--card))",
  "--normal-text": "hsl(var(--card-foreground))",
  "--normal-border": "hsl(var(--border))",
} as CSSProperties;

export function App() {
  const primaryColor = useSettingsStore((s) => s.primaryColor);
  const { theme } = useTheme();

  useEffect(() => {
    void useSettingsStore.getState().initialize();
    const stopListening = useInstallerStore.getState().initListeners();
    return stopListening;
  }, []);

  useEffect(() => applyPrimaryColor(primaryColor), [primaryColor]);

  return (
    <>
      <HashRouter>
        <ExactRoutes>
          <Route path="/splash" element={<Splash />} />
          <Route element={<AppLayout />}>
            <Route path="/" element={<Dashboard />} />
            <Route path="/databases" element={<Later page={DatabasesPage} />} />
            <Route path="/environment" element={<Later page={EnvironmentPage} />} />
            <Route path="/backups" element={<Later page={BackupsPage} />} />
            <Route path="/diagnostics" element={<Later page={DiagnosticsPage} />} />
            <Route path="/schedules" element={<Later page={SchedulesPage} />} />
            <Route path="/settings" element={<Settings />} />
            <Route path="*" element={null} />
          </Route>
        </ExactRoutes>
      </HashRouter>
      <Toaster position="top-right" theme={theme} style={TOAST_COLOURS} />
    </>
  );
}
