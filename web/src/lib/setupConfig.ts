import { platformInfo } from "../platform";

/** Where the one-step installer reads which installer and archives to fetch. */
export const SETUP_CONFIG_URL = "https://tarnwick.app/downloads/setup-config.json";

/** The address the Environment page installs from: the browser-test host may name its own. */
export const setupConfigUrl = (): string => platformInfo().setupConfigUrl ?? SETUP_CONFIG_URL;
