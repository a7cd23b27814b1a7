// Where the sidebar's links stand in the main window, measured in Chromium on the same pages at
// the window's size, so the desktop suite can click the real program without coordinates of its
// own to keep up to date.
//   node sidebar_layout.mjs WIDTH HEIGHT LABEL...
// Prints "X Y" of each link's centre (window pixels), one line per label.
import { launchBrowser, openPage, startHost } from "../e2e/harness.mjs";

const [width, height, ...labels] = process.argv.slice(2);
const host = await startHost();
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: Number(width), height: Number(height) } });
  const page = await openPage(context, host.url("/"));
  for (const label of labels) {
    const box = await page.getByRole("link", { name: label, exact: true }).boundingBox();
    console.log(`${Math.round(box.x + box.width / 2)} ${Math.round(box.y + box.height / 2)}`);
  }
} finally {
  await browser.close();
  await host.stop();
}
