// Where a sidebar link stands in the main window, so the desktop suite can click it in the real
// program; and, once the link is followed, a spot inside a button of that page (in its padding,
// clear of the text), with Chromium's picture of the page.
//   node page_layout.mjs STORE WIDTH HEIGHT LINK BUTTON SHOT
// Prints "LINK_X LINK_Y BUTTON_X BUTTON_Y" (window pixels) and writes SHOT.
import { measure } from "./layout.mjs";

const [store, width, height, link, button, shot] = process.argv.slice(2);
await measure(store, width, height, async (page, centre) => {
  const nav = page.getByRole("link", { name: link, exact: true });
  const spots = await centre(nav);
  await nav.click();
  const target = page.getByRole("button", { name: button, exact: true });
  await target.waitFor();
  // Measured once the page has settled: cards that still spin are shorter than their answers, and
  // the real program is measured against its settled page.
  await page
    .waitForFunction(() => document.querySelector(".animate-spin") === null, null, { timeout: 60000 })
    .catch(() => {});
  const box = await target.boundingBox();
  spots.push(Math.round(box.x + 5), Math.round(box.y + box.height / 2));
  await page.screenshot({ path: shot });
  console.log(spots.join(" "));
});
