// Where a sidebar link stands in the main window, measured in Chromium on the same pages and
// store at the window's size, so the desktop suite can click it in the real program.
//   node sidebar_layout.mjs STORE WIDTH HEIGHT LABEL
// Prints "X Y" (window pixels).
import { copyFileSync } from "node:fs";
import { launchBrowser, openPage, startHost } from "../e2e/harness.mjs";

const [store, width, height, label] = process.argv.slice(2);
const host = await startHost({ prepare: (path) => copyFileSync(store, path) });
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: Number(width), height: Number(height) } });
  const page = await openPage(context, host.url("/"));
  const box = await page.getByRole("link", { name: label, exact: true }).boundingBox();
  console.log(`${Math.round(box.x + box.width / 2)} ${Math.round(box.y + box.height / 2)}`);
} finally {
  await browser.close();
  await host.stop();
}
