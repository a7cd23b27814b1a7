// Measuring the main window's pages in Chromium at the window's size (on a copy of the desktop
// suite's store, when given one), so that the suite can click the real program where Chromium
// draws things.
import { copyFileSync } from "node:fs";
import { launchBrowser, openPage, startHost } from "../e2e/harness.mjs";

/**
 * Runs `body(page, centre, host)` on the dashboard of a host over a copy of `store`, or a fresh
 * store.
 */
export async function measure(store, width, height, body) {
  const host = await startHost({ prepare: store ? (path) => copyFileSync(store, path) : undefined });
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: Number(width), height: Number(height) } });
    const page = await openPage(context, host.url("/"));
    await body(page, centre, host);
  } finally {
    await browser.close();
    await host.stop();
  }
}

/** The window pixel at the middle of an element. */
export async function centre(locator) {
  const box = await locator.boundingBox();
  return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];
}
