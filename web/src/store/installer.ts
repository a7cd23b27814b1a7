import { create } from "zustand";
import { listen } from "../platform";

export interface DetectedEnvironments {
  laragon: boolean;
  xampp: boolean;
  wamp: boolean;
}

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
  /** Subscribes to the installer's events; the answer ends every subscription made. */
  initListeners(): () => void;
}

// The install actions come with the environment page; the events are subscribed from the
// start so that progress keeps arriving while that page is not shown.
export const useInstallerStore = create<InstallerState>()((set) => ({
  installing: false,
  progress: 0,
  status: "Ready to install",
  currentComponent: "",
  detectedEnvironments: null,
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
