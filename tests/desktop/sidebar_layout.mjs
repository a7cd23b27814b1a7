// Where the sidebar's links stand in the main window, measured in Chromium on the same pages at
// the window's size, so the desktop suite can click the real program without coordinates of its
// own to keep up to date.
//   node sidebar_layout.mjs WIDTH HEIGHT LABEL...
// Prints "X Y" of each link's centre (window pixels), one line per label.
import { measure } from "./layout.mjs";

const [width, height, ...labels] = process.argv.slice(2);
await measure(undefined, width, height, async (page, centre) => {
  for (const label of labels) console.log((await centre(page.getByRole("link", { name: label, exact: true }))).join(" "));
});
