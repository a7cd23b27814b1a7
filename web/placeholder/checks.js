// What the desktop smoke test reads back from the store: the answer of a program command, the
// refusal of a platform command outside the permission table, and local storage kept across
// restarts and shared between the two windows (the storage event), and that the window stays on
// the app's own pages.
const CHECKS_TABLE = "CREATE TABLE IF NOT EXISTS placeholder_checks (name TEXT PRIMARY KEY, value TEXT)";

async function openChecks(invoke) {
  const db = await invoke("plugin:sql|load", { db: "sqlite:backups.db" });
  await invoke("plugin:sql|execute", { db, query: CHECKS_TABLE, values: [] });
  const put = (name, value) =>
    invoke("plugin:sql|execute", {
      db,
      query: "INSERT OR REPLACE INTO placeholder_checks (name, value) VALUES ($1, $2)",
      values: [name, String(value)],
    });
  put.get = async (name) => {
    const rows = await invoke("plugin:sql|select", {
      db,
      query: "SELECT value FROM placeholder_checks WHERE name = $1",
      values: [name],
    });
    return rows.length ? rows[0].value : null;
  };
  return put;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function recordMainChecks(invoke) {
  const put = await openChecks(invoke);
  await put("theme_at_start", localStorage.getItem("theme") ?? "none");
  await put("ping", await invoke("ping"));
  let refusal = "not refused";
  try {
    await invoke("plugin:window|close");
  } catch (error) {
    refusal = error;
  }
  await put("window_close", refusal);
  // Only once the splash page listens (it says so in the store), however slow its start was.
  for (let i = 0; i < 300 && (await put.get("splash_listening")) === null; i++) await sleep(100);
  localStorage.setItem("theme", "dark");
  // The shell keeps the window on the app's pages: this navigation must not happen. Were it to
  // happen, this page would be gone before it could record anything more.
  // Only the desktop shell guards navigation; the browser-test host does not.
  if (window.__TARNWICK__?.transport === "webkit") {
    window.location.assign("about:blank");
    await sleep(500);
    await put("still_on", window.location.href);
  }
  // The local-environment detection as the pages reach it (the desktop suite sets the drives).
  await put("data_path", JSON.stringify(await invoke("detect_xampp_data_path")));
  await put("environments", JSON.stringify(await invoke("get_detected_environments")));
  await put("main_done", "yes");
}

export async function recordSplashChecks(invoke) {
  const put = await openChecks(invoke);
  window.addEventListener("storage", (event) => {
    put("storage_event", `${event.key}=${event.newValue}`).catch((error) => console.error("Checks:", error));
  });
  await put("splash_listening", "yes");
}

// Events from the native side, as the page received them: the name and its payload as JSON.
export function recordEventChecks(invoke) {
  let put = null;
  return (event, payload) => {
    if (event !== "backup-finished") return;
    put ??= openChecks(invoke);
    put
      .then((record) => record("backup_finished", JSON.stringify(payload)))
      .catch((error) => console.error("Checks:", error));
  };
}
