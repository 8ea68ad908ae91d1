// Local comparison (a script, not a test): the overview's texts of two web
// builds over one generated workspace, every view, and the drill-down lists
// its links open, reported view by view where the builds differ.
// Each build is served on its own loopback port with a fixed clock
// (Asia/Shanghai, or the zone ZONE names); for every preset × unit × breakdown × trend figure the
// overview's text, titles, aria labels, pressed states and tables are taken.
// In the views of unit 按日, breakdown 按问题 and figure 提及率 (every preset)
// each card and banner link is opened, and the first and last few links of
// every table (the charts' tables too): the drill-down's head ("来自总览：… （N 条）"), the samples page's
// "共 N 条", and the ids the samples page writes into its address (sorted, as
// the page keeps them), or where a list is too long for the address the
// first rows shown.
// Usage: node e2e/pagetext.mjs WEB_A WEB_B [SAMPLES] [DAYS] [PORT]   (DEBUG=1 prints each view and link as it goes;
//   RELOAD_B=1 takes build B's texts after a reload that reads the browser's copy back;
//   ZONE=Asia/Kolkata runs both browsers in another time zone than Asia/Shanghai)
//   e.g. node e2e/pagetext.mjs /work/base/web ../web 5000 120 18190  (uses PORT and PORT+1)
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { launch } from "./lib.mjs";

const [WEB_A, WEB_B] = process.argv.slice(2, 4);
const N = Number(process.argv[4] ?? 5000), DAYS = Number(process.argv[5] ?? 120), PORT = Number(process.argv[6] ?? 18190);
if (!WEB_A || !WEB_B) {
  console.error("usage: node e2e/pagetext.mjs WEB_A WEB_B [SAMPLES] [DAYS] [PORT]");
  process.exit(2);
}
const NOW = Date.parse("2026-12-01T10:30:00+08:00") / 1000;
const ZONE = process.env.ZONE || "Asia/Shanghai";
const start = NOW - DAYS * 86400;
const STATES = ["done", "done", "done", "done", "failed", "no_answer", "queued"];
const TONES = ["正向", "中性", "负向", "混合", "未提及", "待判", "怪词"];
const JUDGE = ["", "queued", "sent", "uncertain", "failed", "claimed", "done", ""];
// Two own brands, a model two brands claim, every judge state, unknown tone
// words, claims without an entity, links without a domain; held in id order, not time order.
function payload(id) {
  const state = STATES[id % 7];
  const done = state === "done";
  const at = start + ((id * 7919) % (DAYS * 86400));
  const p = { id, job: 1 + (id % 20), q: 1 + (id % 40), account: 1, platform: "deepseek", model: `model-${id % 3}`, round: 1, due: at, state, at: done ? at : null,
    actual: `model-${id % 3}`, known: 1, error: "", channel: ["api", "web", "app", ""][id % 4], outcome: done ? "answer" : "unknown", judgement: {} };
  if (done) Object.assign(p, {
    modelMention: id % 3 === 0, mention: id % 2 === 0, rec: [true, false, null, false][id % 4], cite: [true, false, null][id % 3],
    ownTone: TONES[id % 7], judgeState: JUDGE[id % 8],
    byBrand: { 1: { mention: id % 2 === 0, modelMention: id % 3 === 0, ownTone: TONES[id % 5] }, 9: { mention: id % 5 === 0, ownTone: TONES[(id + 1) % 7] } },
    entities: Array.from({ length: id % 6 }, (_, k) => k === 4 ? [0, "", "", [2 + (id % 3)]] : [1 + ((id + k) % 10), ["明确推荐", "无推荐", "条件推荐", "待判"][k % 4], TONES[(id + k) % 7], []]),
    links: Array.from({ length: id % 5 }, (_, k) => ({ url: `https://s${(id * 3 + k) % 40}.example.com/a`, domain: k === 2 ? "" : `s${(id * 3 + k) % 40}.example.com`, target: (id + k) % 6 === 0 })),
    position: { brandOK: id % 5 !== 0, brands: id % 2 ? ["e:2", "e:1"] : ["e:9", "e:3"], firstBrand: `e:${[1, 2, 3, 9, 7][id % 5]}` },
  });
  p.question = id % 9 ? `第 ${p.q} 题` : "";
  return p;
}
const entities = [
  { id: 1, kind: "brand", side: "own", name: "星河" }, { id: 9, kind: "brand", side: "own", name: "星河二" },
  ...[2, 3, 4, 5, 6, 7].map((i) => ({ id: i, kind: "brand", side: "rival", name: `对手${i}` })),
  { id: 8, kind: "model", side: "own", name: "星河 X1", parent: 1 }, { id: 10, kind: "model", side: "rival", name: "联名", brands: [2, 1] },
];
const full = { credentialsError: "", project: 1, cursor: "e:1:100000:20:1", delta: false, removed: [], jobs: Array.from({ length: 20 }, (_, i) => ({ id: i + 1, name: `任务 ${i + 1}`, created: start + i, paused: 0, config: {}, billing: {}, pauseReason: "", budget: 0 })),
  accounts: [], judgePending: 0, contentChanges: [], telemetry: {}, release: {}, probes: [], catalogHistory: [], editions: [], schedules: [], version: "bench",
  projects: [{ id: 1, name: "基准项目", brand: "星河", demo: 0, directory: 1 }], catalog: { entities, lines: [], questions: [] },
  sites: [], visits: [], events: [], articles: [], rule: {}, eventSamples: [], modelCatalog: {}, channelNames: {} };
const body = JSON.stringify(full).slice(0, -1) + ',"samples":[' + Array.from({ length: N }, (_, i) => JSON.stringify(payload(i + 1))).join(",") + "]}";
const empty = JSON.stringify({ credentialsError: "", project: 1, cursor: "e:1:100000:20:1", delta: true, removed: [], jobs: [], accounts: [], judgePending: 0, samples: [] });
const CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:; connect-src 'self'";
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8", ".svg": "image/svg+xml" };

function serve(web, port) {
  const server = createServer(async (req, res) => {
    const u = new URL(req.url, "http://x");
    const send = (type, b) => { res.writeHead(200, { "Content-Type": type, "Content-Security-Policy": CSP, "Cache-Control": "no-store" }); res.end(b); };
    if (u.pathname === "/api/state") return send("application/json; charset=utf-8", u.searchParams.get("cursor") && !u.searchParams.get("full") ? empty : body);
    if (u.pathname === "/healthz") return send("application/json", JSON.stringify({ status: "ok", version: "bench", workers: {} }));
    const file = normalize(join(web, u.pathname === "/" ? "index.html" : u.pathname));
    if (!file.startsWith(normalize(web))) { res.writeHead(404); return res.end(); }
    try { send(TYPES[extname(file)] ?? "application/octet-stream", await readFile(file)); } catch { res.writeHead(404); res.end(); }
  });
  return new Promise((r) => server.listen(port, "127.0.0.1", () => r(server)));
}

// The links whose lists are opened: every card and banner link, and the first and last few links of each table.
const LINKS = "button.card, a[href='#'], [data-test=chart-drill]";
const TABLE_ENDS = 3;

async function dump(web, port, reload = false) {
  const server = await serve(web, port);
  const { browser, close } = await launch();
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, timezoneId: ZONE });
  await context.clock.setFixedTime(new Date(NOW * 1000));
  const page = await context.newPage();
  // A loaded machine takes far longer than an action's usual wait for a view of 50,000 samples.
  page.setDefaultTimeout(300000);
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 30)))));
  const overview = async () => {
    await page.waitForSelector("[data-test=card-answered]", { timeout: 300000 });
    await settle();
    await page.evaluate(() => document.querySelectorAll(".far, [style*=content-visibility]").forEach((e) => e.scrollIntoView()));
    await settle();
  };
  const out = {};
  try {
    await page.goto(`http://127.0.0.1:${port}/#/overview`);
    await page.waitForSelector("[data-test=card-answered]", { timeout: 300000 });
    await page.waitForFunction(() => !document.querySelector("[data-test=provisional]"), null, { timeout: 600000 });
    if (reload) {
      // Build B read back from the browser's copy: once the copy has its cursor, a reload reads it and polls only a delta (none).
      // (A predicate's promise would count as true at once: the copy is asked again until it says so.)
      const kept = () => page.evaluate(() => new Promise((resolve) => {
        const r = indexedDB.open("zelkor-workspace");
        r.onerror = () => resolve(false);
        r.onsuccess = () => {
          const g = r.result.transaction("meta", "readonly").objectStore("meta").getAll();
          g.onsuccess = () => { resolve(g.result.some((m) => m && m.cursor)); r.result.close(); };
          g.onerror = () => { resolve(false); r.result.close(); };
        };
      }));
      for (const end = Date.now() + 600000; !(await kept()); ) {
        if (Date.now() > end) throw new Error("the browser's copy was not written within 600 s");
        await page.waitForTimeout(500);
      }
      await page.reload();
      await page.waitForSelector("[data-test=card-answered]", { timeout: 300000 });
      await page.waitForFunction(() => !document.querySelector("[data-test=provisional]"), null, { timeout: 600000 });
    }
    for (const preset of ["24h", "7d", "30d", "90d", "all"]) for (const unit of ["hour", "day", "week"]) for (const by of ["channel", "model", "question"]) for (const fig of ["mention", "voice", "positive"]) {
      for (const sel of [`preset-${preset}`, `unit-${unit}`, `breakdown-${by}`, `trend-${fig}`]) await page.click(`[data-test=${sel}]`);
      await overview();
      const name = `${preset}/${unit}/${by}/${fig}`;
      out[name] = await page.evaluate(() => {
        const root = document.querySelector("[data-test=page-overview]");
        const attrs = [...root.querySelectorAll("[title],[aria-label],[aria-pressed]")].map((e) => [e.getAttribute("data-test") ?? e.tagName, e.getAttribute("title"), e.getAttribute("aria-label"), e.getAttribute("aria-pressed")].join("|"));
        const tables = [...root.querySelectorAll("table")].map((t) => t.textContent.replace(/\s+/g, " "));
        return { text: root.innerText, attrs, tables };
      });
      if (unit !== "day" || by !== "question" || fig !== "mention") continue;
      const picks = await page.evaluate(([sel, few]) => {
        const all = [...document.querySelectorAll(`[data-test=page-overview] :is(${sel})`)];
        const tables = new Map();
        for (const [i, e] of all.entries()) {
          const table = e.closest("table");
          if (!table) continue;
          if (!tables.has(table)) tables.set(table, []);
          tables.get(table).push(i);
        }
        const skipped = new Set();
        for (const p of tables.values()) p.slice(few, -few).forEach((i) => skipped.add(i));
        return all.map((_, i) => i).filter((i) => !skipped.has(i));
      }, [LINKS, TABLE_ENDS]);
      const lists = [];
      if (process.env.DEBUG) console.log(name, picks.length, "links");
      for (const i of picks) {
        if (process.env.DEBUG) console.log(" link", i, new Date().toISOString());
        const link = page.locator(`[data-test=page-overview] :is(${LINKS})`).nth(i);
        const what = ((await link.textContent()) ?? "").trim().replace(/\s+/g, " ");
        await link.evaluate((e) => e.click());
        await page.waitForSelector("[data-test=drill]", { timeout: 300000 });
        await settle();
        lists.push(await page.evaluate((w) => {
          const ids = new URLSearchParams(location.hash.split("?")[1] ?? "").get("ids");
          const rows = ids === null ? [...document.querySelectorAll("tbody tr")].slice(0, 20).map((r) => r.innerText.replace(/\s+/g, " ")) : [];
          return { link: w, head: document.querySelector("[data-test=drill]").innerText.trim(), count: document.querySelector("[data-test=sample-count]").innerText.trim(), ids, rows };
        }, what));
        await page.goBack();
        await overview();
      }
      out[name].lists = lists;
    }
    return { out, errors };
  } finally {
    await close();
    server.close();
  }
}

const [a, b] = await Promise.all([dump(WEB_A, PORT), dump(WEB_B, PORT + 1, process.env.RELOAD_B === "1")]);
let differing = 0, lists = 0, listsDiffering = 0;
for (const view of Object.keys(a.out)) {
  const x = a.out[view], y = b.out[view];
  const same = y && JSON.stringify({ ...x, lists: undefined }) === JSON.stringify({ ...y, lists: undefined });
  const listDiffs = (x.lists ?? []).map((l, i) => [l, y?.lists?.[i]]).filter(([l, m]) => JSON.stringify(l) !== JSON.stringify(m));
  lists += x.lists?.length ?? 0;
  listsDiffering += listDiffs.length + Math.max(0, (y?.lists?.length ?? 0) - (x.lists?.length ?? 0));
  if (same && !listDiffs.length && (x.lists?.length ?? 0) === (y?.lists?.length ?? 0)) continue;
  differing++;
  console.log(`differs: ${view}${same ? "" : " (page text)"}${listDiffs.length ? ` (${listDiffs.length} lists, first: ${JSON.stringify(listDiffs[0]).slice(0, 400)})` : ""}`);
}
console.log(`${N} samples over ${DAYS} days, ${ZONE}: ${Object.keys(a.out).length} views, ${differing} differing; ${lists} drill-down lists, ${listsDiffering} differing; page errors ${a.errors.length} / ${b.errors.length}`);
process.exit(differing ? 1 : 0);
