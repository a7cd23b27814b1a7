import { createRoot } from "react-dom/client";
import { App } from "./App";
import "./index.css";
import { ThemeProvider } from "./lib/theme";
import { initPlatform } from "./platform";

const root = createRoot(document.getElementById("root")!);

initPlatform()
  .then(() =>
    root.render(
      <ThemeProvider>
        <App />
      </ThemeProvider>,
    ),
  )
  .catch((error) => {
    console.error("Failed to reach the native side:", error);
    root.render(<p style={{ padding: "2rem", fontFamily: "sans-serif" }}>{String(error)}</p>);
  });
