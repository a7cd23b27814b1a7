import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { toast } from "sonner";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { SETUP_CONFIG_URL } from "../lib/setupConfig";
import { useInstallerStore } from "../store/installer";
import { bridge, emit } from "../test/fakeBridge";
import { EnvironmentPage } from "./Environment";

vi.mock("../platform", async () => (await import("../test/fakeBridge")).fakePlatform);

const initial = useInstallerStore.getInitialState();
let stopListening: () => void;
let success: MockInstance<typeof toast.success>;
let failure: MockInstance<typeof toast.error>;
let information: MockInstance<typeof toast.info>;
/** Ends the running start_one_click_install: null for success, else its error text. */
let finishInstall: (error: string | null) => void;

beforeAll(() => (stopListening = useInstallerStore.getState().initListeners()));
afterAll(() => stopListening());

beforeEach(() => {
  bridge.reset();
  useInstallerStore.setState(initial);
  bridge.on("get_detected_environments", () => ({ laragon: false, xampp: false, wamp: false }));
  bridge.on("cancel_install", () => null);
  bridge.on(
    "start_one_click_install",
    () =>
      new Promise((resolve, reject) => {
        finishInstall = (error) => (error === null ? resolve(null) : reject(error));
      }),
  );
  success = vi.spyOn(toast, "success").mockImplementation(() => 0);
  failure = vi.spyOn(toast, "error").mockImplementation(() => 0);
  information = vi.spyOn(toast, "info").mockImplementation(() => 0);
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const settle = () => act(async () => {});

async function openPage() {
  const view = render(
    <MemoryRouter initialEntries={["/environment"]}>
      <Routes>
        <Route path="/environment" element={<EnvironmentPage />} />
        <Route path="/" element={<p>dashboard</p>} />
      </Routes>
    </MemoryRouter>,
  );
  await settle();
  return view;
}

async function startSetup() {
  fireEvent.click(screen.getByRole("button", { name: "Start Full Setup" }));
  await settle();
}

const finish = async (error: string | null) => {
  await act(async () => finishInstall(error));
  await settle();
};
const send = (event: string, payload: unknown) => act(() => emit(event, payload));
const banner = () => screen.queryByText("Installation completed successfully! You can now start using Laragon.");

describe("the Environment page", () => {
  it("shows the overlay with the stacks found, until Setup Laragon or the next opening", async () => {
    bridge.on("get_detected_environments", () => ({ laragon: false, xampp: true, wamp: false }));
    const first = await openPage();
    const tiles = screen.getAllByTestId("environment-tile");
    expect(tiles.map((tile) => [tile.textContent, tile.dataset.detected])).toEqual([
      ["Laragon", "false"],
      ["XAMPP", "true"],
      ["WAMP", "false"],
    ]);
    fireEvent.click(screen.getByRole("button", { name: /Setup Laragon/ }));
    expect(screen.queryByTestId("environments-overlay")).toBeNull();
    first.unmount();

    await openPage();
    fireEvent.click(screen.getByRole("button", { name: /Go to Dashboard/ }));
    expect(screen.getByText("dashboard")).toBeTruthy();
  });

  it("shows no overlay when nothing is found or the detection fails", async () => {
    const first = await openPage();
    expect(screen.queryByTestId("environments-overlay")).toBeNull();
    first.unmount();
    bridge.on("get_detected_environments", () => Promise.reject("no registry"));
    await openPage();
    expect(screen.queryByTestId("environments-overlay")).toBeNull();
    expect(useInstallerStore.getState().detectedEnvironments).toEqual({ laragon: false, xampp: false, wamp: false });
  });

  it("installs with progress, chips and status, then the success toast and the banner", async () => {
    await openPage();
    await startSetup();
    expect(bridge.calls.find((c) => c.cmd === "start_one_click_install")!.args).toEqual({ configUrl: SETUP_CONFIG_URL });
    expect(screen.getByTestId("install-status").textContent).toBe("Starting installation...");
    expect(screen.getByRole("button", { name: "Installation in Progress..." })).toHaveProperty("disabled", true);

    await send("install-status", "Downloading PHP Engine...");
    await send("install-progress", { component: "php", progress: 42, status: "Downloading php..." });
    expect(screen.getByTestId("install-status").textContent).toBe("Downloading PHP Engine...");
    expect(screen.getByTestId("install-percent").textContent).toBe("42%");
    expect(screen.getByRole("progressbar").style.width).toBe("42%");
    const lit = () => screen.getAllByTestId("component-chip").filter((c) => c.dataset.active === "true").map((c) => c.textContent);
    expect(lit()).toEqual(["PHP 8.3"]);

    await send("install-status", "Setup Complete!");
    await send("install-progress", { component: "total", progress: 100, status: "Success" });
    expect(lit()).toEqual([]);
    await finish(null);
    expect(success).toHaveBeenCalledWith("Environment setup completed successfully!");
    expect(screen.queryByTestId("install-progress")).toBeNull();
    expect(banner()).toBeTruthy();
    expect(useInstallerStore.getState()).toMatchObject({ installing: false, progress: 100, status: "Setup Complete!", currentComponent: "total" });
  });

  it.each([
    { error: "Access is denied. (os error 5)", toast: "Permission Denied: Please run this application as Administrator!" },
    { error: "Failed to start installer: something (os error 5)", toast: "Permission Denied: Please run this application as Administrator!" },
    { error: "Permission denied (os error 13)", toast: "Permission Denied: Please run this application as Administrator!" },
    { error: "The network path was not found. (os error 53)", toast: "Installation failed: The network path was not found. (os error 53)" },
    { error: "error decoding response body", toast: "Installation failed: error decoding response body" },
  ])("a failure '$error' gives '$toast', its status and no banner", async ({ error, toast: shown }) => {
    await openPage();
    await startSetup();
    await send("install-progress", { component: "php", progress: 100, status: "Downloading php..." });
    await finish(error);
    expect(failure.mock.calls).toEqual([[shown]]);
    expect(success).not.toHaveBeenCalled();
    expect(useInstallerStore.getState()).toMatchObject({ installing: false, status: `Error: ${error}` });
    expect(banner()).toBeNull();
    expect(screen.getByRole("button", { name: "Start Full Setup" })).toHaveProperty("disabled", false);
  });

  it("cancels: Cancelling..., then Cancelled, the information toast and no banner; a later install succeeds", async () => {
    await openPage();
    await startSetup();
    await send("install-progress", { component: "laragon", progress: 100, status: "Downloading laragon..." });
    fireEvent.click(screen.getByRole("button", { name: "Cancel Installation" }));
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === "cancel_install").map((c) => c.args)).toEqual([{}]);
    expect(screen.getByTestId("install-status").textContent).toBe("Cancelling...");
    await finish("Cancelled");
    expect(information).toHaveBeenCalledWith("Installation cancelled.");
    expect(failure).not.toHaveBeenCalled();
    expect(useInstallerStore.getState()).toMatchObject({ installing: false, status: "Cancelled" });
    expect(banner()).toBeNull();

    await startSetup();
    await send("install-progress", { component: "total", progress: 100, status: "Success" });
    await finish(null);
    expect(success).toHaveBeenCalledWith("Environment setup completed successfully!");
  });

  it("leaves a finished install's status alone when the cancel's answer comes after it, and only logs a failed cancel", async () => {
    let answerCancel!: () => void;
    bridge.on("cancel_install", () => new Promise((resolve) => (answerCancel = () => resolve(null))));
    await openPage();
    await startSetup();
    fireEvent.click(screen.getByRole("button", { name: "Cancel Installation" }));
    await finish("Cancelled");
    await act(async () => answerCancel());
    expect(useInstallerStore.getState().status).toBe("Cancelled");

    bridge.on("cancel_install", () => Promise.reject("no runtime"));
    await startSetup();
    fireEvent.click(screen.getByRole("button", { name: "Cancel Installation" }));
    await settle();
    expect(screen.getByTestId("install-status").textContent).toBe("Starting installation...");
    expect(console.error).toHaveBeenCalledWith("Failed to cancel the installation:", "no runtime");
  });

  it("keeps the install across leaving and returning: the progress card, no overlay, and the toast after leaving", async () => {
    const first = await openPage();
    await startSetup();
    await send("install-progress", { component: "phpmyadmin", progress: 37, status: "Downloading phpmyadmin..." });
    first.unmount();
    await send("install-status", "Extracting phpMyAdmin...");

    bridge.on("get_detected_environments", () => ({ laragon: true, xampp: false, wamp: false }));
    const second = await openPage();
    expect(screen.queryByTestId("environments-overlay")).toBeNull();
    expect(screen.getByTestId("install-status").textContent).toBe("Extracting phpMyAdmin...");
    expect(screen.getByTestId("install-percent").textContent).toBe("37%");
    expect(screen.getAllByTestId("component-chip").find((c) => c.dataset.active === "true")!.textContent).toBe("phpMyAdmin");
    second.unmount();

    await finish("Permission denied (os error 13)");
    expect(failure).toHaveBeenCalledWith("Permission Denied: Please run this application as Administrator!");
    await openPage();
    expect(screen.getByRole("button", { name: "Start Full Setup" })).toHaveProperty("disabled", false);
    // The install has ended: the stacks found may show again.
    expect(screen.getByTestId("environments-overlay")).toBeTruthy();
  });
});
