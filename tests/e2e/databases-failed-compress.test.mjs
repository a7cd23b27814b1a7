import { after, before, describe, it } from "node:test";
import { COMPRESSION_FAILURES, canMount, keptBackup } from "./databases.mjs";
import { launchBrowser } from "./harness.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

describe("a manual backup whose compression fails", () => {
  const mounting = canMount();
  for (const c of COMPRESSION_FAILURES) {
    it(
      `${c.name}: the whole .sql is recorded as the backup, the toast says why the compression failed`,
      { skip: c.mount && !mounting && "this machine lets no test mount a tmpfs" },
      () => keptBackup(browser, c),
    );
  }
});
