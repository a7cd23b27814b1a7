// Where a user clicks to restore one backup of the history on the Backups page: its "Restore"
// button, then "Restore Now" in the confirmation. Measured in Chromium on the same pages and store
// at the main window's size, so the desktop suite can click the real program with xdotool.
//   node history_restore_layout.mjs STORE WIDTH HEIGHT ROW_ID
// Prints "NAV_X NAV_Y RESTORE_X RESTORE_Y CONFIRM_X CONFIRM_Y" (window pixels).
import { measure } from "./layout.mjs";

const [store, width, height, id] = process.argv.slice(2);
await measure(store, width, height, async (page, centre) => {
  const link = page.getByRole("link", { name: "Backups", exact: true });
  const nav = await centre(link);
  await link.click();
  const button = page.locator(`[data-testid="history-row"][data-id="${id}"]`).getByTitle("Restore", { exact: true });
  await button.waitFor();
  const restore = await centre(button);
  await button.click();
  const confirm = page.getByRole("alertdialog").getByRole("button", { name: "Restore Now" });
  await confirm.waitFor();
  console.log([...nav, ...restore, ...(await centre(confirm))].join(" "));
});
