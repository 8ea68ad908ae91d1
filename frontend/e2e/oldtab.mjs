// A tab of this build shows the workspace within seconds whatever other tabs
// of the origin hold on the browser's copy, as a fresh profile shows it, and
// polls; once those tabs are gone the copy is written whole and the next
// reload reads it. The browser runs the opens and deletions of one database
// in the order they were asked for, and tells only the first in line that it
// waits (`blocked`): so a tab can come to wait behind a tab of an earlier
// build that never answers a version change, behind such a tab's own open
// stuck there, behind a deletion, or behind an open its own previous document
// left queued when it was reloaded or closed, and its workers' opens the
// same. The cases walk these ways in: each has tabs of earlier builds holding
// the copy (the real front-ends of 3455c16, at the copy's version 4, and of
// 1fbbf0f, at the current version 7 but stuck behind the first and saying
// nothing), then opens, reloads or reopens this build's tab. The earlier
// front-ends are built from the repository's history into --older <dir>
// (kept there for the next run) and served on the same origin, as a tab
// left open across a server's upgrade runs them; without the history the
// run is skipped.
import { execFileSync } from "node:child_process";
import { createReadStream, existsSync, mkdirSync, mkdtempSync, renameSync, rmSync, symlinkSync } from "node:fs";
import { createServer, request } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { launch, startKestrow } from "./lib.mjs";
import { runner, setup, Skip } from "./checks.mjs";

const { binary } = setup();
const args = process.argv.slice(2);
const olderDir = args.includes("--older") ? resolve(args[args.indexOf("--older") + 1]) : join(tmpdir(), "zelkor-older-web");
const only = args.includes("--case") ? args[args.indexOf("--case") + 1] : "";
// This build's front-end from another web root than the server's (the same server with an earlier front-end, say).
const ownWeb = args.includes("--web") ? resolve(args[args.indexOf("--web") + 1]) : null;
const { check, finish } = runner();
// How long a tab may take to show its rows: a tab that waits on the copy
// waits until the tabs ahead of it close, far past this; a fresh profile
// shows them in a second or two, and under ten seconds on two busy cores.
const LOAD_MS = 30000;
// Bounds of waiting for a state the check asserts, not of how fast it comes.
const COPY_MS = 60000;
const EARLIER = ["3455c16", "1fbbf0f"];

/**
 * The web root of the front-end of `commit`, built from the repository's
 * history with this checkout's packages (their lock file has not changed
 * since) into `olderDir`, once; throws Skip where the history lacks it.
 */
function olderFrontEnd(commit) {
  const out = join(olderDir, commit);
  if (existsSync(join(out, "index.html"))) return out;
  const repo = resolve(process.cwd(), "..");
  try {
    execFileSync("git", ["-C", repo, "cat-file", "-e", `${commit}^{commit}`], { stdio: "ignore" });
  } catch {
    throw new Skip(`the repository's history does not hold ${commit}`);
  }
  mkdirSync(olderDir, { recursive: true });
  const src = mkdtempSync(join(tmpdir(), "zelkor-older-src-"));
  const partial = `${out}.partial-${process.pid}`;
  try {
    execFileSync("sh", ["-c", `git -C "$1" archive "$2" frontend | tar -x -C "$3"`, "sh", repo, commit, src]);
    symlinkSync(resolve("node_modules"), join(src, "frontend", "node_modules"));
    execFileSync("npx", ["--no-install", "vite", "build", "--outDir", partial, "--emptyOutDir", "--logLevel", "warn"],
      { cwd: join(src, "frontend"), stdio: ["ignore", "ignore", "inherit"] });
    // Whole or not at all: a run cut short leaves no half-built root to serve.
    rmSync(out, { recursive: true, force: true });
    renameSync(partial, out);
  } finally {
    rmSync(src, { recursive: true, force: true });
    rmSync(partial, { recursive: true, force: true });
  }
  return out;
}

const TYPES = { ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8", ".html": "text/html; charset=utf-8" };

/**
 * One origin in front of kestrow `target` that serves, while `serve(root)`
 * names one, the start page of an earlier front-end instead of the server's
 * own (its headers, the page policy among them, are the server's), and the
 * scripts of every root given whenever they are asked for, as the tab that
 * loaded them asks the upgraded server for its later chunks. `own`: the
 * start page served otherwise (null: the server's).
 */
async function originWithEarlierPages(target, roots, own = null) {
  const to = new URL(target);
  let earlier = own;
  const forward = (req, res) => {
    const out = request({ host: to.hostname, port: to.port, method: req.method, path: req.url, headers: req.headers }, (reply) => {
      res.writeHead(reply.statusCode ?? 502, reply.headers);
      reply.pipe(res);
    });
    out.on("error", () => res.destroy());
    req.pipe(out);
  };
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    if (req.method === "GET" && earlier && (path === "/" || path === "/index.html")) {
      const headers = { ...req.headers };
      delete headers["accept-encoding"];
      const own = request({ host: to.hostname, port: to.port, method: "GET", path: "/", headers }, (reply) => {
        reply.resume();
        const kept = Object.fromEntries(Object.entries(reply.headers).filter(([k]) => !["content-length", "content-encoding", "etag", "last-modified"].includes(k)));
        res.writeHead(reply.statusCode ?? 502, { ...kept, "content-type": TYPES[".html"], "cache-control": "no-store" });
        createReadStream(join(earlier, "index.html")).pipe(res);
      });
      own.on("error", () => res.destroy());
      own.end();
      return;
    }
    if (req.method === "GET" && path.startsWith("/assets/") && !path.includes("..")) {
      const file = roots.map((r) => join(r, path)).find((f) => existsSync(f));
      if (file) {
        res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "cache-control": "no-store" });
        createReadStream(file).pipe(res);
        return;
      }
    }
    forward(req, res);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    serve: (root) => { earlier = root ?? own; },
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

// The samples page once every sample is held: its "共 N 条" and the rows it
// shows, or null when they do not show within `ms`.
async function samplesPage(page, ms = LOAD_MS) {
  const shown = await page.waitForFunction(() => {
    const count = document.querySelector("[data-test=sample-count]");
    return count && !document.querySelector("[data-test=provisional], [data-test=count-provisional]") &&
      document.querySelectorAll("[data-test=sample-row]").length > 0;
  }, null, { timeout: ms }).then(() => true, () => false);
  if (!shown) return null;
  return page.evaluate(() => ({
    count: document.querySelector("[data-test=sample-count]").textContent.trim(),
    rows: [...document.querySelectorAll("[data-test=sample-row]")].map((r) => r.innerText.replace(/\s+/g, " ")),
  }));
}

// The queries of a tab's state polls, as sent, each with the number of the
// document that sent it (`doc()`: the number of the tab's current one).
function statePolls(page) {
  const polls = [];
  let doc = 0;
  page.on("framenavigated", (f) => {
    if (f === page.mainFrame()) doc++;
  });
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.pathname === "/api/state") polls.push({ doc, query: Object.fromEntries(u.searchParams) });
  });
  polls.doc = () => doc;
  return polls;
}

// Whether the origin's copy has metadata with a cursor (opened at whatever
// version it stands; asked only once nothing holds it back).
function copyHasCursor(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const r = indexedDB.open("zelkor-workspace");
    r.onerror = () => resolve(false);
    r.onsuccess = () => {
      const db = r.result;
      if (!db.objectStoreNames.contains("meta")) {
        db.close();
        return resolve(false);
      }
      const g = db.transaction("meta", "readonly").objectStore("meta").getAll();
      g.onsuccess = () => { resolve(g.result.some((m) => m && m.cursor)); db.close(); };
      g.onerror = () => { resolve(false); db.close(); };
    };
  }));
}

// The version of the origin's copy as the browser lists it (0: none).
const copyVersion = (page) => page.evaluate(async () => (await indexedDB.databases()).find((d) => d.name === "zelkor-workspace")?.version ?? 0);

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

/**
 * A tab left open before the upgrade, its front-end that of `commit`; ready
 * once it shows its rows, or (`stuck`) once its page has started, waiting on
 * the copy as it does.
 */
const earlierTab = (commit, stuck = false) => ({
  name: `a ${commit} tab`,
  async open(context, origin) {
    origin.serve(olderFrontEnd(commit));
    try {
      const tab = await context.newPage();
      await tab.goto(`${origin.url}/#/samples`);
      if (stuck) {
        await tab.waitForFunction(() => document.body.innerText.includes("正在读取工作区"), null, { timeout: COPY_MS });
        // Its page and its worker ask for the copy as they start.
        await tab.waitForTimeout(3000);
      } else if (!(await samplesPage(tab, COPY_MS))) throw new Error(`the ${commit} tab shows no rows`);
      return tab;
    } finally {
      origin.serve(null);
    }
  },
});
// 3455c16 keeps the copy at version 4 and never closes it for a newer version.
const v4 = earlierTab("3455c16");
// 1fbbf0f wants version 7: its page's open waits behind the 3455c16 tab, told
// so, and its worker's behind that, untold, so the page never loads; it says
// so to nobody.
const v7 = earlierTab("1fbbf0f", true);
// A deletion of the copy asked for beside the 3455c16 tab waits for it, and
// every later open waits behind the deletion, untold.
const deletion = {
  name: "a deletion of the copy",
  async open(context, origin) {
    const tab = await context.newPage();
    await tab.goto(`${origin.url}/healthz`);
    await tab.evaluate(() => new Promise((resolve, reject) => {
      const r = indexedDB.deleteDatabase("zelkor-workspace");
      r.onblocked = () => resolve();
      r.onsuccess = () => reject(new Error("the deletion was not held back"));
    }));
    return tab;
  },
};

// This build's tab: `step(label, fn)` measures one load whose rows the check compares.
const ways = {
  // A document's refused open stays queued after it is gone: the reloaded document's waits behind it.
  "reloaded twice": async (context, origin, load) => {
    const page = await context.newPage();
    await load("opened", page, () => page.goto(`${origin.url}/#/samples`));
    await load("reloaded", page, () => page.reload());
    await load("reloaded again", page, () => page.reload());
    return page;
  },
  // The same, the first tab closed rather than reloaded.
  "a second tab after the first closed": async (context, origin, load) => {
    const first = await context.newPage();
    await load("opened", first, () => first.goto(`${origin.url}/#/samples`));
    await first.close();
    const page = await context.newPage();
    await load("a second tab", page, () => page.goto(`${origin.url}/#/samples`));
    return page;
  },
  "opened and reloaded": async (context, origin, load) => {
    const page = await context.newPage();
    await load("opened", page, () => page.goto(`${origin.url}/#/samples`));
    await load("reloaded", page, () => page.reload());
    return page;
  },
};

// Each case: the tabs holding the copy (opened in this order) and what this
// build's tab does; it remembers the project the earlier tab showed, so the
// page reads the copy itself first, and its workers then open it too.
const CASES = [
  { holders: [v4], way: "reloaded twice" },
  { holders: [v4], way: "a second tab after the first closed" },
  { holders: [v4, v7], way: "opened and reloaded" },
  { holders: [v4, deletion], way: "opened and reloaded" },
];

const server = await startKestrow(binary);
const { browser, close } = await launch();
let origin = null;
try {
  const roots = [];
  try {
    for (const c of EARLIER) roots.push(olderFrontEnd(c));
  } catch (e) {
    if (!(e instanceof Skip)) throw e;
    console.log(`skipped: ${e.message}`);
    process.exit(77);
  }
  origin = await originWithEarlierPages(server.url, ownWeb ? [ownWeb, ...roots] : roots, ownWeb);
  const reference = await (async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      const started = Date.now();
      await page.goto(`${origin.url}/#/samples`);
      const shown = await samplesPage(page, COPY_MS);
      console.log(`a fresh profile shows ${shown?.count ?? "no rows"} in ${Date.now() - started} ms`);
      return shown;
    } finally {
      await context.close();
    }
  })();
  if (!reference) throw new Error("a fresh profile shows no rows");

  for (const c of CASES) {
    const name = `beside ${c.holders.map((h) => h.name).join(" and ")}, this build's tab ${c.way}: rows within seconds, as a fresh profile's; a cursor once they close`;
    if (only && !name.includes(only)) continue;
    await check(name, async () => {
      const context = await browser.newContext();
      try {
        const holding = [];
        for (const h of c.holders) holding.push(await h.open(context, origin));
        const version = await copyVersion(holding[0]);
        if (version !== 4) throw new Error(`the copy stands at version ${version}, not the earlier tab's 4`);
        const times = [];
        let polls = [];
        const load = async (label, page, go) => {
          if (!page.__polls) page.__polls = statePolls(page);
          polls = page.__polls;
          const started = Date.now();
          await go();
          const shown = await samplesPage(page);
          const took = Date.now() - started;
          if (!shown) throw new Error(`${label}: no rows within ${LOAD_MS} ms (${polls.length} polls sent); ${times.join(", ")}`);
          if (!same(shown, reference)) throw new Error(`${label}: ${shown.count}, ${shown.rows.length} rows; a fresh profile: ${reference.count}, ${reference.rows.length} rows`);
          times.push(`${label} ${took} ms`);
        };
        const page = await ways[c.way](context, origin, load);
        // Polling as usual: the next poll comes.
        const before = polls.length;
        for (const end = Date.now() + LOAD_MS; polls.length <= before && Date.now() < end; ) await page.waitForTimeout(100);
        if (polls.length <= before) throw new Error(`no poll after the first ${before}`);

        for (const tab of holding) await tab.close();
        // The copy is whole once it has a cursor; this page alone writes it.
        let written = false;
        for (const end = Date.now() + COPY_MS; !written && Date.now() < end; ) {
          written = await copyHasCursor(page);
          if (!written) await page.waitForTimeout(250);
        }
        if (!written) throw new Error(`the copy was not written within ${COPY_MS / 1000} s of the earlier tabs closing`);
        const reloaded = polls.doc() + 1;
        await page.reload();
        const again = await samplesPage(page);
        const first = polls.find((p) => p.doc === reloaded)?.query;
        if (!first?.cursor) throw new Error(`the reload's first poll sends no cursor: it did not read the copy (${JSON.stringify(first)})`);
        if (!same(again, reference)) throw new Error(`after the reload: ${again?.count}, ${again?.rows.length} rows; a fresh profile: ${reference.count}`);
        return times.join(", ");
      } finally {
        await context.close();
      }
    });
  }
} finally {
  await origin?.close();
  await close();
  await server.stop();
}
process.exit(finish());
