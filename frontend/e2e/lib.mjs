// Shared by the end-to-end run and the benchmark: a kestrow on loopback with
// a fresh data directory, and Debian's Chromium driven by playwright-core.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";

export function chromiumMissing() {
  return !existsSync(CHROMIUM);
}

/** Starts kestrow with a fresh data directory and `args`; resolves once it prints its address. */
export async function startKestrow(binary, env = {}, args = []) {
  const dir = mkdtempSync(join(tmpdir(), "zelkor-e2e-"));
  const out = join(dir, "out.log");
  const child = spawn(binary, ["--port", "0", ...args], {
    env: { PATH: process.env.PATH, HOME: dir, ZELKOR_DATA: join(dir, "data"), ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let text = "";
  let err = "";
  child.stderr.on("data", (d) => (err += d));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`kestrow did not start:\n${err}`)), 30000);
    child.stdout.on("data", (d) => {
      text += d;
      const m = /https?:\/\/127\.0\.0\.1:(\d+)\//.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve(`http://127.0.0.1:${m[1]}`);
      }
    });
    child.on("exit", (code) => reject(new Error(`kestrow exited with ${code}:\n${err}`)));
  });
  return {
    url, dir, out,
    data: join(dir, "data"),
    stderr: () => err,
    async stop() {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r() : child.on("exit", r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** A POST to an action, as the workspace sends it. */
export async function action(base, name, body) {
  const r = await fetch(`${base}/api/${name}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-ZELKOR": "1" },
    body: JSON.stringify(body),
  });
  const reply = await r.json();
  if (!r.ok) throw new Error(`${name}: ${r.status} ${reply.error}`);
  return reply;
}

export async function launch() {
  // playwright-core gives the browser a fresh, empty profile of its own.
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync",
    ],
  });
  return {
    browser,
    async close() {
      await browser.close();
    },
  };
}

/** A page that records console errors, uncaught errors and policy violations. */
export async function watchedPage(browser, size = { width: 1400, height: 900 }) {
  const context = await browser.newContext({ viewport: size });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => { if (m.type() === "error") problems.push(`console: ${m.text()}`); });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  return { page, problems };
}

/**
 * kestrow started with `env`, headless Chromium and one watched page;
 * `stop()` ends them and then `after` (a run's stub server, say). A browser
 * that fails to start stops what was started before it.
 */
export async function startSession(binary, env = {}, after = () => {}) {
  const server = await startKestrow(binary, env);
  let browser, close;
  try {
    ({ browser, close } = await launch());
  } catch (e) {
    await server.stop();
    await after();
    throw e;
  }
  const { page, problems } = await watchedPage(browser);
  return {
    server, browser, page, problems,
    async stop() {
      await close();
      await server.stop();
      await after();
    },
  };
}

export function readText(path) {
  return readFileSync(path, "utf8");
}
