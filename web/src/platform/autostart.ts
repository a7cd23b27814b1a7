// Loaded on demand by the settings store.
import { invoke } from "./index";

export const isEnabled = () => invoke<boolean>("plugin:autostart|is_enabled");
export const enable = () => invoke<void>("plugin:autostart|enable");
export const disable = () => invoke<void>("plugin:autostart|disable");
