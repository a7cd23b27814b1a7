import { after, before, describe, it } from "node:test";
import { FAILURES, failedBackup } from "./databases.mjs";
import { launchBrowser } from "./harness.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

describe("a manual backup whose compression fails", () => {
  for (const c of FAILURES.slice(2)) {
    it(`${c.name}: the error toast, a failed row, the dialog stays, the .sql kept`, () => failedBackup(browser, c));
  }
});
