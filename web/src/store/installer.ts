import { create } from "zustand";
import { listen } from "../platform";
import { cancelInstall, getDetectedEnvironments, startOneClickInstall, type DetectedEnvironments } from "../platform/commands";

interface ProgressPayload {
  component: string;
  progress: number;
  status: string;
}

export interface InstallerState {
  installing: boolean;
  progress: number;
  status: string;
  currentComponent: string;
  detectedEnvironments: DetectedEnvironments | null;
  /** Asks which local stacks are installed; a failure leaves the last answer. */
  checkEnvironments(): Promise<void>;
  /** Runs one install; rejects with the native side's error text ("Cancelled" for a cancel). */
  startInstall(configUrl: string): Promise<void>;
  /** Asks the running install to stop at its next cancellation point. */
  cancelInstall(): Promise<void>;
  /** Subscribes to the installer's events; the answer ends every subscription made. */
  initListeners(): () => void;
}

// Window-wide rather than the page's: the events are subscribed from the start, so an install
// keeps reporting while the Environment page is not shown.
export const useInstallerStore = create<InstallerState>()((set, get) => ({
  installing: false,
  progress: 0,
  status: "Ready to install",
  currentComponent: "",
  detectedEnvironments: null,

  checkEnvironments: async () => {
    try {
      set({ detectedEnvironments: await getDetectedEnvironments() });
    } catch (error) {
      console.error("Failed to detect environments:", error);
    }
  },

  startInstall: async (configUrl) => {
    set({ installing: true, progress: 0, status: "Starting installation..." });
    try {
      await startOneClickInstall(configUrl);
    } catch (error) {
      const text = String(error);
      if (text === "Cancelled") {
        set({ status: "Cancelled" });
      } else {
        console.error("Installation failed:", error);
        set({ status: `Error: ${text}` });
      }
      throw text;
    } finally {
      set({ installing: false });
    }
  },

  cancelInstall: async () => {
    try {
      await cancelInstall();
    } catch (error) {
      console.error("Failed to cancel the installation:", error);
      return;
    }
    // An install that ended while the cancel was on its way keeps the status it ended with.
    if (get().installing) set({ status: "Cancelling..." });
  },

  initListeners: () => {
    let stopped = false;
    const stops: (() => Promise<void>)[] = [];
    const keep = (subscription: Promise<() => Promise<void>>) =>
      subscription
        .then((stop) => (stopped ? void stop().catch(() => {}) : void stops.push(stop)))
        .catch((error) => console.error("Failed to listen for installer events:", error));

    void keep(
      listen("install-progress", (payload) => {
        const { progress, component } = payload as ProgressPayload;
        set({ progress, currentComponent: component });
      }),
    );
    void keep(listen("install-status", (payload) => set({ status: String(payload) })));

    return () => {
      stopped = true;
      for (const stop of stops.splice(0)) void stop().catch(() => {});
    };
  },
}));
