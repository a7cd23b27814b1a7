// The desktop suite's hand inside the probe's pages: runs the calls that the suite puts into the
// store's table probe_calls for this window, through the page bridge as any page call goes, and
// writes each answer back as {"ok": value} or {"error": text}. The page's own calls are untouched.
(() => {
  const bridge = window.__TARNWICK__;
  if (!bridge) return;
  const label = bridge.label;
  const waiting = new Map();
  let next = 0;
  let pageReceive = null;
  // Answers to the driver's calls (string ids) stay here; everything else goes to the page.
  const receive = (text) => {
    const message = JSON.parse(text);
    if (message.kind === "answer" && typeof message.id === "string" && waiting.has(message.id)) {
      const settle = waiting.get(message.id);
      waiting.delete(message.id);
      settle(message);
      return;
    }
    if (pageReceive) pageReceive(text);
  };
  Object.defineProperty(bridge, "receive", { get: () => receive, set: (fn) => (pageReceive = fn) });

  const call = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = `probe-${++next}`;
      waiting.set(id, (message) => ("error" in message ? reject(message.error) : resolve(message.ok)));
      window.webkit.messageHandlers.tarnwick.postMessage(JSON.stringify({ key: bridge.key, id, cmd, args }));
    });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  async function serve() {
    const db = await call("plugin:sql|load", { db: "sqlite:backups.db" });
    for (;;) {
      let rows = [];
      try {
        rows = await call("plugin:sql|select", {
          db,
          query: "SELECT id, cmd, args FROM probe_calls WHERE label = $1 AND answer IS NULL ORDER BY id",
          values: [label],
        });
      } catch {
        // The suite has not made the table yet.
      }
      for (const row of rows) {
        let answer;
        try {
          answer = { ok: (await call(row.cmd, JSON.parse(row.args))) ?? null };
        } catch (error) {
          answer = { error: String(error) };
        }
        await call("plugin:sql|execute", {
          db,
          query: "UPDATE probe_calls SET answer = $1 WHERE id = $2",
          values: [JSON.stringify(answer), row.id],
        });
      }
      await sleep(100);
    }
  }
  serve().catch((error) => console.error("Probe driver:", error));
})();
