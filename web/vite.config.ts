import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

// Root-absolute asset URLs work under both tarnwick://localhost/ and the test host's
// http://127.0.0.1:PORT/, since both serve the packed pages at the root. The native build gives
// the output folder (--outDir in its own tree, cmake/front_end.sh).
export default defineConfig({
  base: "/",
  plugins: [tailwindcss()],
  esbuild: { jsx: "automatic" },
  build: {
    target: "es2022",
    // The packed page must never load anything from elsewhere.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      onwarn(warning, warn) {
        // Libraries mark their modules "use client"; that means nothing to a page without a server.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
  },
});
