// The browser's copy of the samples in a real IndexedDB (headless Chromium):
// the written cases of src/lib/cache_cases.json, each a run of writes (a
// load's numbered batches, deltas, clears) and a read back of one project
// but some ids, cut into shares as a reload's parsers read it. Every case is
// read in one to four shares, and each must give the case's samples.
import http from "node:http";
import { readFileSync } from "node:fs";
import { build } from "esbuild";
import { chromiumMissing, launch } from "./lib.mjs";
import { runner } from "./checks.mjs";

if (chromiumMissing()) {
  console.log("chromium not installed: skipped");
  process.exit(77);
}
const cases = JSON.parse(readFileSync(new URL("../src/lib/cache_cases.json", import.meta.url), "utf8"));
const bundle = await build({
  entryPoints: [new URL("../src/lib/cache.ts", import.meta.url).pathname],
  bundle: true, write: false, format: "iife", globalName: "Copy", logLevel: "warning",
});
const script = bundle.outputFiles[0].text;
// A worker of the page with the same module, as the stream worker and the parsers open the copy.
const worker = `importScripts("/copy.js");
onmessage = (e) => {
  if (e.data === "open") Copy.open().then((db) => postMessage(db.objectStoreNames.length), (err) => postMessage(\`refused: \${err.message}\`));
};`;
const server = http.createServer((req, res) => {
  if (req.url === "/copy.js" || req.url === "/worker.js") {
    res.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8" });
    return res.end(req.url === "/copy.js" ? script : worker);
  }
  res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
  res.end("<!doctype html><title>copy</title>");
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const { browser, close } = await launch();
const context = await browser.newContext();
const page = await context.newPage();
await page.goto(`http://127.0.0.1:${server.address().port}/`);
await page.addScriptTag({ url: "/copy.js" });

// Keys in one order, so that two equal samples compare equal as text.
const canonical = (v) => JSON.stringify(v, (_k, x) => (x && typeof x === "object" && !Array.isArray(x) ? Object.fromEntries(Object.entries(x).sort(([a], [b]) => (a < b ? -1 : 1))) : x));

const { check, finish } = runner();
for (const c of cases) {
  await check(c.name, async () => {
    const got = await page.evaluate(async ({ writes, read }) => {
      const { open, clearAll, putBatch, putSamples, copyRecord, parts, readSamples } = window.Copy;
      const db = await open();
      await clearAll(db);
      for (const w of writes) {
        if (w.op === "batch") await putBatch(db, w.project, w.n, w.samples.map(copyRecord));
        else if (w.op === "delta") await putSamples(db, w.project, (w.changed ?? []).map(copyRecord), w.removed ?? []);
        else if (w.op === "clear") await clearAll(db);
        else throw new Error(`unknown write ${w.op}`);
      }
      const out = {};
      for (const k of [...new Set([read.shares ?? 1, 1, 2, 3, 4])]) {
        // The shares are read at once, each in its own transactions, as the parsers read them.
        const held = new Map();
        const shares = await parts(db, read.project, k);
        await Promise.all(shares.map((part) => readSamples(db, read.project, read.skip ?? [], (b) => b.forEach((s) => held.set(s.id, s)), part)));
        out[k] = Object.fromEntries(held);
      }
      return out;
    }, c);
    const want = canonical(c.want);
    for (const [k, held] of Object.entries(got)) {
      if (canonical(held) === want) continue;
      const ids = (o) => Object.keys(o).map(Number).sort((a, b) => a - b);
      const wanted = new Set(ids(c.want));
      const missing = ids(c.want).filter((id) => !(id in held)).slice(0, 5);
      const extra = ids(held).filter((id) => !wanted.has(id)).slice(0, 5);
      const changed = ids(held).filter((id) => wanted.has(id) && canonical(held[id]) !== canonical(c.want[id])).slice(0, 5);
      throw new Error(`${k} share(s): ${Object.keys(held).length} samples, want ${wanted.size}; missing ${missing}; not wanted ${extra}; other content ${changed}`);
    }
    return `${Object.keys(c.want).length} samples`;
  });
}
// A piece that is not what this page writes (bytes that are not UTF-8, text
// that is not JSON) refuses the read, so the page loads from the server
// rather than show a damaged copy.
await check("a damaged piece refuses the read back", async () => {
  const got = await page.evaluate(async () => {
    const { open, clearAll, putBatch, parts, readSamples } = window.Copy;
    const db = await open();
    const out = [];
    for (const bytes of [[0x5b, 0x7b, 0x22, 0x69, 0x64, 0x22, 0x3a, 0x31, 0x7d, 0x2c, 0x22, 0xff, 0x22, 0x5d], [0x5b, 0x7b]]) {
      await clearAll(db);
      await putBatch(db, 1, 0, [[2, '{"id":2}'], [100, '{"id":100}']]);
      await new Promise((resolve, reject) => {
        const t = db.transaction(["samples"], "readwrite");
        t.objectStore("samples").put(new Uint8Array(bytes), [1, -3, 0]);
        t.oncomplete = resolve;
        t.onerror = () => reject(t.error);
      });
      const shares = await parts(db, 1, 3);
      out.push(await Promise.all(shares.map((p) => readSamples(db, 1, [], () => {}, p))).then(() => "read", (e) => e.name));
    }
    await clearAll(db);
    return out;
  });
  if (got.includes("read")) throw new Error(`damaged pieces read as: ${got}`);
  return got.join(", ");
});

// A tab still running an earlier build holds the copy open at its older
// version and never lets go: a newer page must go on without the copy, not
// wait for that tab, and take the copy once the tab is gone. So must its
// worker and another tab of the newer build, whose opens the browser queues
// behind the page's blocked one without a word.
await check("a copy held open at an older version by another tab", async () => {
  const old = await context.newPage();
  const fresh = await context.newPage();
  const other = await context.newPage();
  // The first answer of an open (the stores of the database, or the refusal), or "still waiting" after 10 s.
  const firstAnswer = (p, inWorker) => p.evaluate((inWorker) => {
    const asked = inWorker ? new Promise((resolve) => {
      const w = (window.copyWorker ??= new Worker("/worker.js"));
      w.onmessage = (e) => resolve(typeof e.data === "number" ? "opened" : e.data);
      w.postMessage("open");
    }) : window.Copy.open().then(() => "opened", (e) => `refused: ${e.message}`);
    return Promise.race([asked, new Promise((r) => setTimeout(() => r("still waiting after 10 s"), 10000))]);
  }, inWorker);
  // Asks again until the database is had: the number of its stores, or -1 after 10 s.
  const later = (p, inWorker) => p.evaluate(async (inWorker) => {
    for (let i = 0; i < 100; i++) {
      const n = inWorker ? await new Promise((resolve) => {
        window.copyWorker.onmessage = (e) => resolve(typeof e.data === "number" ? e.data : null);
        window.copyWorker.postMessage("open");
      }) : await window.Copy.open().then((db) => db.objectStoreNames.length, () => null);
      if (n !== null) return n;
      await new Promise((r) => setTimeout(r, 100));
    }
    return -1;
  }, inWorker);
  try {
    await old.goto(page.url());
    await old.evaluate(() => new Promise((resolve, reject) => {
      indexedDB.deleteDatabase("zelkor-workspace");
      const r = indexedDB.open("zelkor-workspace", 1);
      r.onsuccess = () => resolve((window.held = r.result) && null);
      r.onerror = () => reject(r.error);
    }));
    for (const p of [fresh, other]) {
      await p.goto(page.url());
      await p.addScriptTag({ url: "/copy.js" });
    }
    const asked = [["the page", fresh, false], ["its worker", fresh, true], ["another tab", other, false], ["its worker", other, true]];
    const first = [];
    for (const [who, p, inWorker] of asked) first.push(`${who}: ${await firstAnswer(p, inWorker)}`);
    const waited = first.filter((f) => !f.includes("refused"));
    if (waited.length) throw new Error(`with the older version held open: ${first.join("; ")}`);
    await old.evaluate(() => window.held.close());
    const got = [];
    for (const [who, p, inWorker] of asked) got.push(`${who}: ${await later(p, inWorker)}`);
    if (got.some((g) => !g.endsWith(": 2"))) throw new Error(`once the older tab let go: ${got.join("; ")}`);
    return first.join("; ");
  } finally {
    await old.close();
    await fresh.close();
    await other.close();
  }
});
await close();
server.close();
process.exit(finish());
