// Where a user clicks to restore an external file from the Backups page, measured in Chromium on
// the same pages and store at the main window's size: the file is chosen there too, so the
// dialog has the shape it takes for that file when "Perform Restore" is measured.
//   node backups_layout.mjs STORE WIDTH HEIGHT FILE
// Prints "NAV_X NAV_Y OPEN_X OPEN_Y CHOOSE_X CHOOSE_Y PERFORM_X PERFORM_Y" (window pixels).
import { measure } from "./layout.mjs";

const [store, width, height, file] = process.argv.slice(2);
await measure(store, width, height, async (page, centre, host) => {
  const nav = await centre(page.getByRole("link", { name: "Backups" }));
  await page.getByRole("link", { name: "Backups" }).click();
  const openButton = page.getByRole("button", { name: "Restore External File" });
  await openButton.waitFor();
  const open = await centre(openButton);
  await openButton.click();
  const dialog = page.getByRole("dialog");
  const chooseButton = dialog.getByRole("button", { name: "Select SQL File" });
  const choose = await centre(chooseButton);
  await host.queueDialogAnswers([file]);
  await chooseButton.click();
  // The file read: its own databases shown, or, for a file of one database, what its warning adds.
  await dialog.getByTestId("own-database").or(dialog.getByTestId("restore-warning-item")).first().waitFor();
  const perform = await centre(dialog.getByRole("button", { name: "Perform Restore" }));
  console.log([...nav, ...open, ...choose, ...perform].join(" "));
});
