import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { forgetDbForTests } from "../../lib/db";
import { INITIAL_SETTINGS, useSettingsStore } from "../../store/settings";
import { bridge } from "../../test/fakeBridge";
import { BackupsPage } from "./BackupsPage";

vi.mock("../../platform", async () => (await import("../../test/fakeBridge")).fakePlatform);

const record = {
  id: 1, database_name: "shop", databases: '["shop"]', backup_type: "sql", timestamp: "2026-12-14T15:07:09.123Z",
  file_size: 1536, status: "Success", file_path: "/b/shop.sql", trigger_type: "manual", checksum: null,
  is_verified: 0, verification_message: null,
};

let answer: () => void;

beforeEach(() => {
  bridge.reset();
  forgetDbForTests();
  useSettingsStore.setState(INITIAL_SETTINGS);
  vi.spyOn(toast, "success").mockImplementation(() => 0);
  answer = bridge.holdSettingsLoad(
    { host: "db.stored", port: "3310", user: "backup", password: "protected:pw" },
    (args) => (String(args.query).includes("FROM backups") ? [record] : [{ key: "k" }]),
  );
  bridge.on("verify_backup", () => ({ success: true, message: "Verification successful. Restored 1 tables." }));
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

it("verifies with the stored connection, waiting for a load that still runs", async () => {
  const loading = useSettingsStore.getState().initialize();
  render(<BackupsPage />);
  const row = await screen.findByTestId("history-row");
  fireEvent.click(within(row).getByTitle("Verify Integrity"));
  await act(async () => {});
  expect(bridge.calls.filter((c) => c.cmd === "verify_backup")).toEqual([]);

  await act(async () => {
    answer();
    await loading;
  });
  await vi.waitFor(() =>
    expect(bridge.calls.filter((c) => c.cmd === "verify_backup").map((c) => c.args)).toEqual([
      { host: "db.stored", port: 3310, user: "backup", password: "pw", filePath: "/b/shop.sql" },
    ]),
  );
});
