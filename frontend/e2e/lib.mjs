// Shared by the end-to-end run and the benchmark: a kestrow on loopback with
// a fresh data directory, and Debian's Chromium driven by playwright-core.
import { execFileSync, spawn } from "node:child_process";
import { createServer, request } from "node:http";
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

const LAUNCH = {
  executablePath: CHROMIUM,
  headless: true,
  args: [
    "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync",
  ],
};

export async function launch() {
  // playwright-core gives the browser a fresh, empty profile of its own.
  const browser = await chromium.launch(LAUNCH);
  return {
    browser,
    async close() {
      await browser.close();
    },
  };
}

/**
 * The browser with a profile on disk (a fresh folder, removed on close), as a
 * user's: its contexts made by `launch` keep their storage (the workspace's
 * copy, the origin's private files) in the browser's memory instead.
 */
export async function launchOnDisk(size = { width: 1400, height: 900 }) {
  const dir = mkdtempSync(join(tmpdir(), "zelkor-profile-"));
  const context = await chromium.launchPersistentContext(dir, { ...LAUNCH, viewport: size });
  return {
    browser: context.browser(),
    context,
    async close() {
      await context.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * A browser context whose pages download their exports: a headless browser
 * answers the file-saving dialog as if the user had closed it, so the
 * dialog is not offered to the page (it then downloads, as a browser
 * without the dialog does).
 */
export async function downloadingContext(browser, options, picked = false, given = null) {
  const context = given ?? await browser.newContext(options);
  if (!picked) {
    await context.addInitScript(() => Object.defineProperty(window, "showSaveFilePicker", { value: undefined }));
    return context;
  }
  // With `picked` the dialog answers as a user who chose a file: one of the
  // origin's private files, written to disk as a chosen file is; its close is
  // marked on the window (`__savedFile`), there being no download to wait for.
  await context.addInitScript(() => {
    window.showSaveFilePicker = async ({ suggestedName }) => {
      const dir = await navigator.storage.getDirectory();
      const handle = await dir.getFileHandle(suggestedName, { create: true });
      return {
        async createWritable() {
          const out = await handle.createWritable();
          return {
            write: (text) => out.write(text),
            abort: () => out.abort(),
            async close() {
              await out.close();
              window.__savedFile = suggestedName;
            },
          };
        },
      };
    };
  });
  return context;
}

/** A page that records console errors, uncaught errors and policy violations. */
export async function watchedPage(browser, size = { width: 1400, height: 900 }, picked = false, given = null) {
  const context = await downloadingContext(browser, { viewport: size }, picked, given);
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
 * A model service stub on loopback: `answer(req, body, res)` answers what it
 * knows (a JSON reply) and returns true; anything else is a 404 "{}".
 * Resolves to its origin and a close().
 */
export async function stubModel(answer) {
  const stub = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      res.setHeader("Content-Type", "application/json");
      if (answer(req, body, res)) return;
      res.statusCode = 404;
      res.end("{}");
    });
  });
  await new Promise((r) => stub.listen(0, "127.0.0.1", r));
  return { origin: `http://127.0.0.1:${stub.address().port}`, close: () => stub.close() };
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

/** Estimates on the plan page every question once on connection `account`; resolves once the estimate is shown. */
export async function estimateOn(page, account) {
  await page.evaluate(() => (location.hash = "#/plans"));
  await page.waitForSelector("[data-test=plan-form]", { timeout: 5000 });
  await page.click("[data-test=plan-questions] legend button");
  await page.waitForSelector(`[data-test=group-account] option[value="${account}"]`, { state: "attached", timeout: 10000 });
  await page.selectOption("[data-test=group-account]", String(account));
  await page.click("[data-test=plan-estimate]");
  await page.waitForSelector("[data-test=estimate-cost]", { timeout: 5000 });
}

export function readText(path) {
  return readFileSync(path, "utf8");
}

/**
 * Adds `n` copies of project `p`'s samples that have stored payloads to the
 * database under `data` (kestrow may be running), with their payloads, in
 * one transaction: copy `i` is `i` minutes older than `now` (seconds), so
 * the later the id the older the answer, as later rounds, retries and pasted
 * answers make it. Returns the number of samples the project then holds.
 */
export function growWorkspace(data, p, n, now = Math.floor(Date.now() / 1000)) {
  const [P, N, T] = [p, n, now].map((v) => {
    if (!Number.isSafeInteger(v) || v < 0) throw new Error(`not a count: ${v}`);
    return v;
  });
  // Copies take rounds above every round held, so that each is a new sample.
  const sql = `.bail on
.timeout 60000
BEGIN IMMEDIATE;
CREATE TEMP TABLE tpl AS SELECT row_number() OVER (ORDER BY s.id) - 1 AS k, s.id AS sid, d.payload
  FROM sample s JOIN job j ON j.id=s.job JOIN dashboard_sample d ON d.sample=s.id WHERE j.p=${P} AND d.payload IS NOT NULL;
CREATE TEMP TABLE base AS SELECT coalesce(max(round),0) AS r, (SELECT count(*) FROM tpl) AS c FROM sample;
CREATE TEMP TABLE made(i INTEGER PRIMARY KEY);
WITH RECURSIVE n(i) AS (SELECT 1 WHERE ${N}>0 UNION ALL SELECT i+1 FROM n WHERE i<${N}) INSERT INTO made SELECT i FROM n;
INSERT INTO sample(job,q,account,platform,model,round,due,state,config,at,actual,answer,body,refs,known,claims,info,error,channel)
  SELECT s.job,s.q,s.account,s.platform,s.model,b.r+m.i,${T}-m.i*60,s.state,s.config,
         CASE WHEN s.at IS NULL THEN NULL ELSE ${T}-m.i*60 END,s.actual,s.answer,s.body,s.refs,s.known,s.claims,s.info,s.error,s.channel
  FROM made m JOIN base b JOIN tpl t ON t.k = m.i % b.c JOIN sample s ON s.id=t.sid ORDER BY m.i;
UPDATE dashboard_sample SET payload=(
  SELECT json_set(t.payload,'$.id',s.id,'$.round',s.round,'$.due',s.due,'$.at',s.at)
  FROM sample s JOIN base b JOIN tpl t ON t.k = (s.round-b.r) % b.c WHERE s.id=dashboard_sample.sample)
  WHERE p=${P} AND payload IS NULL AND sample IN (SELECT id FROM sample WHERE round>(SELECT r FROM base));
COMMIT;
SELECT count(*) FROM sample s JOIN job j ON j.id=s.job WHERE j.p=${P};
`;
  const out = execFileSync("sqlite3", [join(data, "monitor.sqlite3")], { input: sql, encoding: "utf8" });
  return Number(out.trim().split("\n").pop());
}

/** The ids of project `p`'s `n` newest samples, in the samples table's order (time, then id, newest first). */
export function newestSamples(data, p, n) {
  const sql = `SELECT s.id FROM sample s JOIN job j ON j.id=s.job WHERE j.p=${Number(p)} ORDER BY coalesce(s.at,s.due) DESC, s.id DESC LIMIT ${Number(n)};`;
  return execFileSync("sqlite3", ["-readonly", join(data, "monitor.sqlite3"), sql], { encoding: "utf8" }).trim().split("\n").map(Number);
}

/**
 * The elements of the page's main part that scroll sideways and do not say
 * so: their content is wider than their box, and either they draw no shades
 * (the edge gradients of the scrolling boxes) or every child covers them
 * with a background of its own; and the boxes of tables (".scroll") and pick
 * lists (".picklist") that hold more rows than they show without a shade for
 * the hidden ones. Each is named
 * by tag, class and test id, with its content and box sizes.
 */
export function unshaded(page) {
  return page.evaluate(() => {
    const out = [];
    const clear = (e) => {
      const s = getComputedStyle(e);
      return s.backgroundImage === "none" && /rgba\(0, 0, 0, 0\)|transparent/.test(s.backgroundColor);
    };
    for (const e of document.querySelectorAll("main *")) {
      if (["TEXTAREA", "SELECT", "INPUT"].includes(e.tagName)) continue;
      const s = getComputedStyle(e);
      const wide = /auto|scroll/.test(s.overflowX) && e.clientWidth > 0 && e.scrollWidth > e.clientWidth + 1;
      const tall = (e.classList.contains("scroll") || e.classList.contains("picklist")) && /auto|scroll/.test(s.overflowY) &&
        e.clientHeight > 0 && e.scrollHeight > e.clientHeight + 1;
      if (!wide && !tall) continue;
      const shades = (s.backgroundImage.match(/linear-gradient/g) ?? []).length;
      const covered = e.children.length > 0 && [...e.children].every((c) => !clear(c));
      if (shades >= 8 && !covered) continue;
      const name = `${e.tagName.toLowerCase()}${e.className ? `.${String(e.className).trim().replace(/\s+/g, ".")}` : ""}`;
      const test = e.getAttribute("data-test") ?? e.querySelector("[data-test]")?.getAttribute("data-test") ?? "";
      const size = wide ? `${e.scrollWidth}/${e.clientWidth} px wide` : `${e.scrollHeight}/${e.clientHeight} px tall`;
      out.push(`${name}${test ? `[${test}]` : ""} ${size}${covered ? " (covered)" : ""}`);
    }
    return out;
  });
}

/**
 * A loopback proxy in front of `target` (a server's base URL) that passes the
 * state reply on at `rate` bytes a second until `release()`, then at full
 * speed: a check that must act while the state is still being read does not
 * depend on how fast the machine reads it.
 */
export async function slowStateProxy(target, rate) {
  const to = new URL(target);
  let slow = true;
  const server = createServer((req, res) => {
    const out = request({ host: to.hostname, port: to.port, method: req.method, path: req.url, headers: req.headers }, (reply) => {
      res.writeHead(reply.statusCode ?? 502, reply.headers);
      if (!req.url.startsWith("/api/state")) return reply.pipe(res);
      reply.on("data", (chunk) => {
        res.write(chunk);
        if (!slow) return;
        reply.pause();
        setTimeout(() => reply.resume(), (1000 * chunk.length) / rate);
      });
      reply.on("end", () => res.end());
    });
    out.on("error", () => res.destroy());
    req.pipe(out);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    release: () => { slow = false; },
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

/**
 * Resolves once the page has settled: two frames drawn in a row with no
 * change to its document between them, so that whatever an action, a
 * resize or a new route set off on the page itself is drawn before a check
 * reads it (a reply still to come from the server is the check's to wait
 * for by its own mark). Frames come as fast as the machine draws them, so
 * a busy one waits longer, not less.
 */
export async function settled(page, ms = 30000) {
  await page.evaluate((ms) => new Promise((resolve, reject) => {
    let changed = true;
    let quiet = 0;
    const seen = new MutationObserver(() => (changed = true));
    seen.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    const end = performance.now() + ms;
    const frame = () => {
      quiet = changed ? 0 : quiet + 1;
      changed = false;
      if (quiet >= 2 || performance.now() > end) {
        seen.disconnect();
        return quiet >= 2 ? resolve() : reject(new Error(`the page did not settle within ${ms} ms`));
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }), ms);
}

/**
 * The window resized to `size` and the page laid out again for it: its
 * width taken, the media queries it listens to heard, and what they change
 * drawn (`settled`).
 */
export async function resized(page, size) {
  await page.setViewportSize(size);
  await page.waitForFunction((w) => window.innerWidth === w, size.width, { timeout: 30000 });
  await settled(page);
}
