import { Moon, Sun } from "lucide-react";
import { useTheme } from "../lib/theme";
import { Button } from "./ui/button";

export function ThemeToggle() {
  const { theme, resolvedTheme, setTheme } = useTheme();
  const dark = resolvedTheme === "dark";
  return (
    <Button variant="ghost" size="icon" onClick={() => setTheme(theme === "light" ? "dark" : "light")}>
      {dark ? <Moon className="h-5 w-5" data-icon="moon" /> : <Sun className="h-5 w-5" data-icon="sun" />}
      <span className="sr-only">Toggle theme</span>
    </Button>
  );
}
