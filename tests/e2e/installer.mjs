// What the Environment page's tests share: a machine of their own (fake drive trees, a registry
// file in the host's home) and the loopback HTTPS server that answers the setup configuration
// and its downloads, with a certificate authority made for the run, which the host trusts
// through SSL_CERT_FILE as the native tests do.
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { openPage, startHost, until, waitForPreparedStore, withHost } from "./harness.mjs";

export const toast = (page, text) => page.locator("[data-sonner-toast]", { hasText: text });

/** A folder every user may read, for what a host of another user must reach; removed by `stop`. */
export function makeMachine() {
  const folder = mkdtempSync(join(tmpdir(), "e2e-machine-"));
  chmodSync(folder, 0o755);
  const drive = (letter) => {
    const root = join(folder, "drives", letter.toLowerCase());
    mkdirSync(root, { recursive: true, mode: 0o755 });
    return root;
  };
  return {
    folder,
    drive,
    /** TARNWICK_DRIVES for these letters, each a folder of this machine. */
    drives: (...letters) => letters.map((letter) => `${letter}=${drive(letter)}`).join(";"),
    stop: () => rmSync(folder, { recursive: true, force: true }),
  };
}

/** Writes a file, with the folders above it, readable by everyone. */
export function put(path, content = "") {
  mkdirSync(dirname(path), { recursive: true, mode: 0o755 });
  writeFileSync(path, content, { mode: 0o644 });
}

/** HKEY_CURRENT_USER of a host's home, as the registry layer keeps it. */
export function writeUserRegistry(host, keys) {
  const folder = join(host.home, ".config", "com.tarnwick.app", "registry");
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  writeFileSync(join(folder, "HKEY_CURRENT_USER.json"), JSON.stringify(keys), { mode: 0o600 });
}

export function readUserRegistry(host) {
  return JSON.parse(readFileSync(join(host.home, ".config", "com.tarnwick.app", "registry", "HKEY_CURRENT_USER.json"), "utf8"));
}

function openssl(...args) {
  execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
}

/** A new authority and a certificate it signed for 127.0.0.1, made with the openssl command. */
function makeCertificates(folder) {
  mkdirSync(folder, { recursive: true, mode: 0o755 });
  const at = (name) => join(folder, name);
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl("req", "-x509", ...ec, "-keyout", at("ca.key"), "-out", at("ca.crt"), "-days", "2", "-subj", "/CN=Tarnwick-Test-CA");
  openssl("req", ...ec, "-keyout", at("server.key"), "-out", at("server.csr"), "-subj", "/CN=127.0.0.1");
  writeFileSync(at("server.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  openssl("x509", "-req", "-in", at("server.csr"), "-CA", at("ca.crt"), "-CAkey", at("ca.key"), "-CAcreateserial",
    "-out", at("server.crt"), "-days", "2", "-extfile", at("server.ext"));
  chmodSync(at("ca.crt"), 0o644);
  return { ca: at("ca.crt"), cert: readFileSync(at("server.crt")), key: readFileSync(at("server.key")) };
}

/** A ZIP archive made by the zip tool from `members` ({name: content}). */
function makeZip(path, members) {
  const staging = mkdtempSync(join(tmpdir(), "e2e-zip-"));
  try {
    for (const [name, content] of Object.entries(members)) put(join(staging, name), content);
    execFileSync("zip", ["-q", "-r", path, ...Object.keys(members)], { cwd: staging });
  } finally {
    rmSync(staging, { recursive: true, force: true });
  }
}

/**
 * The setup configuration at "/downloads/setup-config.json" and its three downloads over HTTPS
 * on loopback. `installer` is the stand-in Laragon installer, a shell script. `hold(file)` makes
 * the next download of that file ("php.zip") send its headers and half its body and then wait for
 * `release()`; `configStatus` answers the configuration with another status and an HTML page.
 */
export async function startSetupServer(machine, { installer }) {
  const files = join(machine.folder, "served");
  mkdirSync(files, { recursive: true });
  put(join(files, "laragon.exe"), `#!/bin/sh\n${installer}\n`);
  // Larger than one piece of the transfer, so a held download has shown its progress.
  const php = "php binary ".repeat(20_000);
  makeZip(join(files, "php.zip"), { "php-8.3.1/php.exe": php, "php-8.3.1/ext/php_pdo.dll": "pdo" });
  makeZip(join(files, "pma.zip"), { "phpMyAdmin-5.2/index.php": "<?php echo 'pma';" });
  const certificates = makeCertificates(join(machine.folder, "tls"));

  const holds = new Map();
  const requests = [];
  const server = {
    ca: certificates.ca,
    configStatus: 200,
    requests,
    configUrl: "",
    hold(file) {
      const held = {};
      held.reached = new Promise((resolve) => (held.onReached = resolve));
      held.released = new Promise((resolve) => (held.release = resolve));
      holds.set(file, held);
      return held;
    },
  };

  const https = createServer({ cert: certificates.cert, key: certificates.key }, async (request, response) => {
    const path = new URL(request.url, "https://127.0.0.1").pathname;
    requests.push(path);
    if (path === "/downloads/setup-config.json") {
      if (server.configStatus !== 200) {
        response.writeHead(server.configStatus, { "Content-Type": "text/html" });
        response.end("<html><body><h1>Not Found</h1></body></html>");
        return;
      }
      const component = (file, version) => ({ url: `${origin}/files/${file}`, version });
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(JSON.stringify({ laragon: component("laragon.exe", "6.0"), php: component("php.zip", "8.3"), phpmyadmin: component("pma.zip", "5.2") }));
      return;
    }
    const file = /^\/files\/([a-z]+\.(exe|zip))$/.exec(path)?.[1];
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    const body = readFileSync(join(files, file));
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length });
    const held = holds.get(file);
    if (!held) {
      response.end(body);
      return;
    }
    holds.delete(file);
    const half = Math.floor(body.length / 2);
    response.write(body.subarray(0, half), () => held.onReached());
    await held.released;
    if (!response.destroyed) response.end(body.subarray(half));
  });
  await new Promise((resolve) => https.listen(0, "127.0.0.1", resolve));
  const origin = `https://127.0.0.1:${https.address().port}`;
  server.configUrl = `${origin}/downloads/setup-config.json`;
  server.stop = () => {
    for (const held of holds.values()) held.release();
    https.closeAllConnections();
    return new Promise((resolve) => https.close(resolve));
  };
  return server;
}

/** A host that installs from `setup` and sees the drives given, with the stand-in installer accepted unsigned. */
export function startInstallHost(setup, { drives, unprivileged = false }) {
  return startHost({
    args: ["--accept-any-signature", "--setup-config-url", setup.configUrl],
    env: { SSL_CERT_FILE: setup.ca, TARNWICK_DRIVES: drives },
    unprivileged,
  });
}

/** The next answer of get_detected_environments that the page receives, as `{ok}`. */
const nextDetection = (page) =>
  page
    .waitForResponse((response) => response.url().includes("/invoke?") && response.request().postDataJSON()?.cmd === "get_detected_environments")
    .then((response) => response.json());

/**
 * Runs `body` with a machine of its own (drive C:, made ready by `prepare(machine, laragon)`), its
 * setup server with the stand-in `installer` (by default one that installs Laragon into
 * C:\laragon, as far as the install relies on it), a host that installs from it and the
 * Environment page opened; cleans all of them up.
 */
export async function withInstall(browser, { installer, prepare = () => {}, unprivileged = false } = {}, body) {
  const machine = makeMachine();
  const laragon = join(machine.drive("C"), "laragon");
  const setup = await startSetupServer(machine, {
    installer: installer ?? [
      `L='${laragon}'`,
      'mkdir -p "$L/bin/mysql/mysql-8.0.30/bin" "$L/usr"',
      'touch "$L/laragon.exe"',
      "printf '[php]\\r\\nphp_version=php-7.4\\r\\n' > \"$L/usr/laragon.ini\"",
    ].join("\n"),
  });
  try {
    await prepare({ machine, setup, laragon });
    const start = () => startInstallHost(setup, { drives: machine.drives("C"), unprivileged });
    await withHost({ browser, start }, async (host, context) =>
      body({ host, setup, laragon, page: await openEnvironment(context, host) }));
  } finally {
    await setup.stop();
    machine.stop();
  }
}

/** Opens the Environment page; answers it once the store is prepared and the detection has answered. */
export async function openEnvironment(context, host) {
  let detected;
  const page = await openPage(context, host.url("/environment"), {
    beforeLoad: (p) => {
      detected = nextDetection(p);
    },
  });
  page.detected = await detected;
  await waitForPreparedStore(page);
  await page.getByRole("heading", { name: "Environment Setup" }).waitFor();
  return page;
}

/** Leaves the page through the sidebar and comes back, as a user would; answers the new detection. */
export async function leaveAndReturn(page) {
  await page.getByRole("link", { name: "Dashboard" }).click();
  await page.getByRole("heading", { name: "Environment Setup" }).waitFor({ state: "detached" });
  const detected = nextDetection(page);
  await page.getByRole("link", { name: "Environment" }).click();
  await page.getByRole("heading", { name: "Environment Setup" }).waitFor();
  return detected;
}

/** The tiles of the overlay as [name, found]. */
export const overlayTiles = async (page) =>
  Promise.all((await page.getByTestId("environment-tile").all()).map(async (tile) => [await tile.textContent(), await tile.getAttribute("data-detected")]));

/** The percentage the progress card shows, as a number. */
export async function shownPercent(page) {
  return Number((await page.getByTestId("install-percent").textContent()).replace("%", ""));
}

export const litChips = (page) => page.locator('[data-testid="component-chip"][data-active="true"]').allTextContents();

/** Waits until the download folder of the host is gone, as a successful or cancelled install leaves it. */
export const downloadFolderGone = (host) =>
  until(() => !existsSync(join(host.runtimeDir, "tarnwick_installer")), "the download folder removed");
