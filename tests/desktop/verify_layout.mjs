// Where a user clicks to verify one backup of the history on the Backups page, measured in
// Chromium on the same pages and store at the main window's size, so the desktop suite can click
// the real program with xdotool.
//   node verify_layout.mjs STORE WIDTH HEIGHT ROW_ID
// Prints "NAV_X NAV_Y VERIFY_X VERIFY_Y" (window pixels).
import { measure } from "./layout.mjs";

const [store, width, height, id] = process.argv.slice(2);
await measure(store, width, height, async (page, centre) => {
  const link = page.getByRole("link", { name: "Backups", exact: true });
  const nav = await centre(link);
  await link.click();
  const button = page.locator(`[data-testid="history-row"][data-id="${id}"]`).getByTitle("Verify Integrity");
  await button.waitFor();
  console.log([...nav, ...(await centre(button))].join(" "));
});
