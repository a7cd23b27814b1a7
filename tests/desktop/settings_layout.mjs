// Where a user clicks and types on the Settings page, measured in Chromium on the same pages and
// store at the main window's size, so the desktop suite can drive the real program with xdotool.
//   node settings_layout.mjs STORE WIDTH HEIGHT
// Prints "NAV_X NAV_Y TRAY_X TRAY_Y WHEEL_X WHEEL_Y HOST_X HOST_Y PORT_X PORT_Y PASSWORD_X PASSWORD_Y"
// (window pixels): the sidebar link, the "Minimize to tray" label with the page at its top, a spot
// for the mouse wheel, and the three connection fields with the page scrolled to its end.
import { measure } from "./layout.mjs";

const [store, width, height] = process.argv.slice(2);
await measure(store, width, height, async (page, centre) => {
  const nav = page.getByRole("link", { name: "Settings", exact: true });
  const spots = await centre(nav);
  await nav.click();
  await page.locator("[data-initialized=true]").waitFor();
  spots.push(...(await centre(page.getByText("Minimize to tray instead of closing", { exact: true }))));
  const main = page.locator("main");
  spots.push(...(await centre(page.getByRole("heading", { name: "Settings" }))));
  // The wheel scrolls the page as far as it goes, whatever it takes to get there.
  await main.evaluate((element) => (element.scrollTop = element.scrollHeight));
  for (const id of ["host", "port", "password"]) spots.push(...(await centre(page.locator(`#${id}`))));
  console.log(spots.join(" "));
});
