// Stand-in page until the real front end is built: proves the bridge end to end (a program
// command, the local store prepared through the SQL bridge) and hands over from the splash window.
import { recordEventChecks, recordMainChecks, recordSplashChecks } from "/checks.js";

const bridge = window.__TARNWICK__;
const pending = new Map();
let nextId = 1;

const query = new URLSearchParams(window.location.search);
const token = query.get("token");

function invoke(cmd, args = {}) {
  if (!bridge && token) {
    // The browser-test host: the same calls over HTTP on loopback.
    const label = query.get("label") || "main";
    const address = `/invoke?token=${encodeURIComponent(token)}&label=${encodeURIComponent(label)}`;
    return fetch(address, { method: "POST", body: JSON.stringify({ cmd, args }) })
      .then((response) => response.json())
      .then((answer) => ("error" in answer ? Promise.reject(answer.error) : answer.ok));
  }
  if (!bridge) return Promise.reject("no page bridge");
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    window.webkit.messageHandlers.tarnwick.postMessage(JSON.stringify({ key: bridge.key, id, cmd, args }));
  });
}

const onEvent = recordEventChecks(invoke);

if (bridge) {
  bridge.receive = (text) => {
    const message = JSON.parse(text);
    if (message.kind === "event") {
      onEvent(message.event, message.payload);
      return;
    }
    if (message.kind !== "answer") return;
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if ("error" in message) call.reject(message.error);
    else call.resolve(message.ok);
  };
}

function show(text) {
  document.getElementById("status").textContent = text;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  const pong = await invoke("ping");
  const db = await invoke("plugin:sql|load", { db: "sqlite:backups.db" });
  await invoke("plugin:sql|execute", {
    db,
    query: "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT)",
    values: [],
  });
  show(`${pong} Store ready.`);
  await recordMainChecks(invoke);
}

async function splash() {
  document.body.classList.add("splash");
  document.querySelector("h1").textContent = "Tarnwick";
  show("Loading...");
  recordSplashChecks(invoke).catch((error) => console.error("Checks:", error));
  await invoke("show_splashscreen");
  await sleep(1500);
  await invoke("close_splashscreen");
}

const run = window.location.hash === "#/splash" ? splash : main;
run().catch((error) => {
  show(`Failed: ${error}`);
  console.error("Placeholder page:", error);
});
