import { after, before, describe, it } from "node:test";
import { FAILURES, failedBackup } from "./databases.mjs";
import { launchBrowser } from "./harness.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

describe("a manual backup whose compression fails", () => {
  for (const c of FAILURES.slice(2)) {
    it(`${c.name}: the toast and the row name the .sql that was kept, the dialog stays`, () => failedBackup(browser, c));
  }
});
