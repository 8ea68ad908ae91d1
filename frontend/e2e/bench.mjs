// Benchmark (a script, not a test): opens the samples page of a generated
// 100,000-sample workspace and reports the time to the first rendered rows and
// the time from a delta reply to the changed row on screen. A small loopback
// server answers /api/state from the generated data (the first poll the full
// form, later polls a delta of 50 samples) and serves the built web/ with the
// server's content policy; a browser-side interception would measure the
// driver's transfer instead of the page.
// Usage: node e2e/bench.mjs [--samples N]   (after the build made web/)
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { chromiumMissing, launch, watchedPage } from "./lib.mjs";

const args = process.argv.slice(2);
const count = args.includes("--samples") ? Number(args[args.indexOf("--samples") + 1]) : 100000;
if (chromiumMissing()) {
  console.error("bench.mjs needs chromium");
  process.exit(2);
}
const WEB = join(process.cwd(), "..", "web");
const CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:; manifest-src 'self'; connect-src 'self'; object-src 'none'; frame-ancestors 'self'; base-uri 'none'";
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8", ".svg": "image/svg+xml", ".png": "image/png", ".webmanifest": "application/manifest+json" };

const STATES = ["done", "done", "done", "done", "failed", "no_answer", "queued"];
const TONES = ["正向", "中性", "负向", "混合", "未提及"];
const DAY = 86400;
const start = 1760000000;
function payload(id, mark = "") {
  const state = STATES[id % STATES.length];
  const done = state === "done";
  const p = {
    id, job: 1 + (id % 20), q: 1 + (id % 300), account: 1 + (id % 4), platform: "deepseek", model: `model-${id % 6}`,
    round: 1, due: start + (id % 14) * DAY, state, at: done ? start + (id % 14) * DAY + (id % 3600) : null,
    actual: `model-${id % 6}`, known: 1, error: "", channel: id % 9 ? "api" : "web", purpose: "baseline", plannedAt: null,
    env: {}, questionSource: "", brandCue: "", questionFamily: "", sourceJob: null, sourceSample: null, observedNet: "on",
    outcome: done ? "answer" : "unknown", judgement: {},
  };
  if (done) {
    Object.assign(p, {
      companyMention: id % 2 === 0, scoped: {}, modelMention: id % 3 === 0, modelRec: null, brandRec: id % 4 === 0,
      mention: id % 2 === 0, rec: id % 4 === 0, rival: id % 5 === 0, cite: id % 7 === 0, needs: false,
      ownTone: TONES[id % TONES.length], toneByEntity: { 1: "正向", 2: "中性" }, toneCatalog: [[1, 8]], negative: id % 11 === 0,
      entities: [[1, "明确推荐", "正向", [], "", "词表", ""], [2 + (id % 6), "无推荐", "中性", [], "", "词表", ""]],
      links: [{ url: `https://site${id % 40}.example.com/p/${id}`, domain: `site${id % 40}.example.com`, owner: "待归属", target: id % 7 === 0 }],
      position: { version: 1, status: "ordered", brandOK: true, modelOK: false, brands: ["e:1", "e:2"], models: [], items: ["e:1", "e:2"],
        preference: "yes", firstBrand: id % 3 ? "e:1" : "e:2", firstModel: null, scope: "", revision: 0, displayNames: {} },
    });
  }
  Object.assign(p, {
    byBrand: { 1: {} }, pinned: false, net: "on", think: "未知", policy: "", lines: [1], targets: [], tag: "开放选型题",
    question: `${mark}第 ${id % 300} 题：家用扫地机器人哪个牌子好？`, applicable: [3, 4], pageObjects: [], judgeState: "",
  });
  return p;
}

const full = {
  credentialsError: "", project: 1, cursor: "e:1:100000:20:1", delta: false,
  removed: [], jobs: Array.from({ length: 20 }, (_, i) => ({ id: i + 1, name: `任务 ${i + 1}`, created: start + i, paused: 0, config: {}, billing: {}, pauseReason: "", budget: 0 })),
  accounts: [], judgePending: 0, contentChanges: [], telemetry: {}, release: {}, probes: [], catalogHistory: [], editions: [],
  schedules: [], version: "bench", projects: [{ id: 1, name: "基准项目", brand: "星河", demo: 0, directory: 1 }],
  catalog: { entities: Array.from({ length: 8 }, (_, i) => ({ id: i + 1, kind: "brand", side: i ? "rival" : "own", name: `品牌${i + 1}` })), lines: [], questions: [] },
  sites: [], visits: [], events: [], articles: [], rule: {}, eventSamples: [], modelCatalog: {}, channelNames: {},
};
const samples = Array.from({ length: count }, (_, i) => payload(i + 1));
const fullBody = JSON.stringify({ ...full, samples });
// The newest sample is the top row: the delta changes it and 49 others.
const newest = samples.reduce((a, b) => ((b.at ?? b.due) > (a.at ?? a.due) || ((b.at ?? b.due) === (a.at ?? a.due) && b.id > a.id) ? b : a));
const changed = [payload(newest.id, "DELTA·"), ...samples.filter((s) => s.id !== newest.id).slice(0, 49).map((s) => payload(s.id))];
const deltaBody = JSON.stringify({ credentialsError: "", project: 1, cursor: "e:1:100050:20:1", delta: true, samples: changed, removed: [], jobs: [], accounts: [], judgePending: 0 });
console.log(`workspace: ${count} samples, full reply ${(fullBody.length / 1e6).toFixed(1)} MB`);

let polls = 0;
let deltaSent = 0;
const server = createServer(async (req, res) => {
  const path = new URL(req.url, "http://x").pathname;
  const send = (code, type, body) => {
    res.writeHead(code, { "Content-Type": type, "Content-Security-Policy": CSP, "Cache-Control": "no-store" });
    res.end(body);
  };
  if (path === "/api/state") {
    if (req.url.includes("full=1")) return send(200, "application/json; charset=utf-8", fullBody);
    polls++;
    if (polls > 1) deltaSent = Date.now();
    return send(200, "application/json; charset=utf-8", polls === 1 ? fullBody : deltaBody);
  }
  if (path === "/healthz") return send(200, "application/json", JSON.stringify({ status: "ok", version: "bench", workers: {} }));
  const file = normalize(join(WEB, path === "/" ? "index.html" : path));
  if (!file.startsWith(WEB)) return send(404, "text/plain", "");
  try {
    send(200, TYPES[extname(file)] ?? "application/octet-stream", await readFile(file));
  } catch {
    send(404, "text/plain", "");
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}`;
const { browser, close } = await launch();
try {
  const { page, problems } = await watchedPage(browser);
  await page.goto(`${base}/#/samples`);
  await page.waitForSelector("[data-test=sample-row]", { timeout: 60000 });
  const firstRender = await page.evaluate(() => performance.now());
  const rows = await page.locator("[data-test=sample-row]").count();
  // The state reply's arrival in the page, to tell transfer from work in the page.
  const arrived = await page.evaluate(() =>
    performance.getEntriesByType("resource").filter((e) => e.name.includes("/api/state"))[0]?.responseEnd ?? 0);
  await page.waitForFunction(() => document.querySelector("[data-test=sample-row]")?.textContent?.includes("DELTA·"), null, { timeout: 30000 });
  const merged = Date.now();
  // Scrolling far down draws a new window of rows.
  const scrollStart = await page.evaluate(() => performance.now());
  await page.$eval("[data-test=sample-table]", (e) => (e.scrollTop = e.scrollHeight / 2));
  await page.waitForFunction(() => Number(document.querySelector("[data-test=sample-row]")?.textContent?.match(/^\d+/)?.[0] ?? 0) > 0);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
  const scrolled = await page.evaluate(() => performance.now()) - scrollStart;
  console.log(`time to first render of the samples table: ${firstRender.toFixed(0)} ms from navigation start, ` +
    `${(firstRender - arrived).toFixed(0)} ms after the state reply arrived (${rows} rows in the page)`);
  console.log(`first delta merge (50 changed samples), reply sent to the changed row on screen: ${merged - deltaSent} ms`);
  console.log(`scroll to the middle and redraw: ${scrolled.toFixed(0)} ms`);
  // Reading and parsing the full reply alone, for comparison with the render.
  const [read, parsed] = await page.evaluate(async () => {
    const a = performance.now();
    const text = await (await fetch("/api/state?full=1")).text();
    const b = performance.now();
    JSON.parse(text);
    return [b - a, performance.now() - b];
  });
  console.log(`for comparison, fetching the full reply as text: ${read.toFixed(0)} ms; JSON.parse: ${parsed.toFixed(0)} ms`);
  if (problems.length) console.log(problems.join("\n"));
} finally {
  await close();
  server.close();
}
