import { after, before, describe, it } from "node:test";
import { FAILURES, failedBackup } from "./databases.mjs";
import { launchBrowser } from "./harness.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

describe("a manual backup whose dump fails", () => {
  for (const c of FAILURES) {
    it(`${c.name}: the error toast, a failed row, the dialog stays`, () => failedBackup(browser, c));
  }
});
