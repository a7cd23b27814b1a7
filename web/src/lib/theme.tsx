import { createContext, useContext, useEffect, useState, type ReactNode } from "react";

export type Theme = "light" | "dark" | "system";
export const THEME_KEY = "theme";

function readTheme(): Theme {
  const stored = localStorage.getItem(THEME_KEY);
  return stored === "light" || stored === "dark" || stored === "system" ? stored : "system";
}

const darkQuery = () => window.matchMedia?.("(prefers-color-scheme: dark)");

type ResolvedTheme = "light" | "dark";

const systemPreference = (): ResolvedTheme => (darkQuery()?.matches ? "dark" : "light");

function applyTheme(resolved: ResolvedTheme) {
  const root = document.documentElement;
  root.classList.remove("light", "dark");
  root.classList.add(resolved);
  root.style.colorScheme = resolved;
}

interface ThemeState {
  theme: Theme;
  /** The theme in effect: the setting, or under "system" what the system prefers right now. */
  resolvedTheme: ResolvedTheme;
  setTheme(theme: Theme): void;
}

const ThemeContext = createContext<ThemeState>({ theme: "system", resolvedTheme: "light", setTheme: () => {} });

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<Theme>(readTheme);
  // Kept as state, so that a switch of the system's preference redraws what depends on it.
  const [systemTheme, setSystemTheme] = useState<ResolvedTheme>(systemPreference);
  const resolvedTheme = theme === "system" ? systemTheme : theme;

  useEffect(() => {
    const query = darkQuery();
    if (!query) return;
    const follow = () => setSystemTheme(systemPreference());
    follow();
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, []);

  useEffect(() => applyTheme(resolvedTheme), [resolvedTheme]);

  // The other window writes the same key; its change arrives here as a storage event.
  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key === THEME_KEY || event.key === null) setThemeState(readTheme());
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);

  const setTheme = (next: Theme) => {
    localStorage.setItem(THEME_KEY, next);
    setThemeState(next);
  };

  return <ThemeContext.Provider value={{ theme, resolvedTheme, setTheme }}>{children}</ThemeContext.Provider>;
}

export const useTheme = () => useContext(ThemeContext);

/** Writes the primary colour over both colour sets. */
export function applyPrimaryColor(color: string) {
  const style = document.documentElement.style;
  for (const name of ["--primary", "--ring", "--accent"]) style.setProperty(name, color);
}
