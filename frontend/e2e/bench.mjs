// Benchmark (a script, not a test): opens the samples page of a generated
// workspace and reports the time to the first rendered rows, the page's JS
// heap once every sample is held, the time from a delta reply to the changed
// row on screen, scrolling, and a reload within one epoch (rows from the
// browser's copy). A small loopback server answers /api/state from generated
// payloads shaped like real ones (about 4 KB, most of it cited links and
// named entities), streaming the reply as kestrow does, and serves the built
// web/ with the server's content policy. With --url the page is opened on a
// running kestrow instead (its stored samples, no delta step; --samples then
// names how many it holds, else the count must stay put for 10 s).
// Two arms follow on the generated workspace: the report export (a CSV of
// every sample, from the click to the file, with the page's JS heap sampled
// while it runs; the export rows action answered by generated items after a
// fixed delay standing for kestrow's own time per batch), and the overview
// (its cards once every sample is held, 按问题, and a change of date preset).
// --days spreads the samples over that many days ending now (a year: 365);
// --web serves another build of the workspace (an earlier commit's web/);
// --only export,xlsx,overview skips the samples page's own steps (xlsx: the
// workbook export, for a selection within its row limit);
// --export-limit S gives up on an export still running after S seconds;
// the overview arm starts after the first poll has brought the delta step's
// changed samples (--cold: at once, as the page opens on a state just held).
// With --url the same arms run against the running kestrow's own samples:
// the overview's cards both as soon as every sample is held (cold) and
// again after leaving the page (warm); each export with the page's JS heap
// and the memory of every process of the browser (resident and
// proportional, from /proc) sampled while it runs, and each export rows
// request's wait for its first byte; --server-pid PID adds the server's CPU
// while the file is made. --only season exports the samples of the 90 days
// ending --season-to (a date, default today) to BENCH_OUT/season-LABEL.csv
// (--label, default the process id), for comparing two builds' files.
// Memory readings: --infra adds the browser's own memory dumps (each
// process's allocators: partition_alloc's partitions, V8's isolates, Oilpan,
// malloc) with every sample held and at an export's peak; --gc and
// --gc-workers collect the page's and its workers' heaps at each sample (what
// garbage awaiting collection costs); --no-body-buffers and --disk-profile
// take away what only a driven browser holds (the devtools sessions' copies of
// the replies' bodies; storage kept in memory by a context without a profile
// on disk, the chosen file among it).
// --after-reload: with --only, the arms run right after a reload that reads
// the browser's copy back (once the first load has written it), as a user who
// reloads the tab and then asks for a file; the page's heap is not collected
// before an export then, as nothing collects it in a user's browser.
// Usage: node e2e/bench.mjs [--samples N] [--days D] [--web DIR] [--only export,season,overview] [--url http://127.0.0.1:PORT] [--server-pid PID]   (after the build made web/)
import { createServer } from "node:http";
import { createHash } from "node:crypto";
import { readFileSync, readdirSync } from "node:fs";
import { readFile, unlink } from "node:fs/promises";
import { createRequire } from "node:module";
import { dirname, extname, join, normalize } from "node:path";
import { chromiumMissing, launch, launchOnDisk, watchedPage } from "./lib.mjs";
import { memoryInfra } from "./memoryInfra.mjs";

const args = process.argv.slice(2);
const expected = args.includes("--samples") ? Number(args[args.indexOf("--samples") + 1]) : 0;
const count = expected || 100000;
const external = args.includes("--url") ? args[args.indexOf("--url") + 1] : "";
if (chromiumMissing()) {
  console.error("bench.mjs needs chromium");
  process.exit(2);
}
const option = (name, dflt) => (args.includes(name) ? args[args.indexOf(name) + 1] : dflt);
const WEB = option("--web", join(process.cwd(), "..", "web"));
const DAYS = Number(option("--days", 14));
const ONLY = option("--only", "");
const EXPORT_LIMIT = Number(option("--export-limit", 900));
// --cold: the overview asked for as soon as every sample is held, the first poll's changes landing in whichever step runs then.
const COLD = args.includes("--cold");
// kestrow's own time for one export rows batch of 40, as measured on it (17 ms).
const EXPORT_BATCH_MS = Number(option("--batch-ms", 17));
const SERVER_PID = Number(option("--server-pid", 0));
const LABEL = option("--label", String(process.pid));
// --picked: the file-saving dialog answers with a chosen file (the origin's
// private file system standing for the user's disk), so a CSV is written as it
// comes instead of downloaded whole.
const PICKED = args.includes("--picked");
// --profile S: the page's thread is profiled for the export's first S seconds, and where its time went is printed.
const PROFILE = Number(option("--profile", 0));
// --infra: the browser's own memory dumps (per process, per allocator) with every sample held and at an export's peak.
const INFRA = args.includes("--infra");
// --gc: the page's heap collected at each memory sample while an export runs (what garbage awaiting collection costs).
const GC_EVERY = args.includes("--gc");
const GC_WORKERS = args.includes("--gc-workers");
// --settle S: with --only, the arms start S seconds after every sample is held
// (the memory is taken then), once the reply's reading is done with, so that
// the memory before an export is what the held samples alone cost.
const HELD_SETTLE_MS = Number(option("--settle", 5)) * 1000;
const AFTER_RELOAD = args.includes("--after-reload");
// --threads: the CPU of each thread of the browser's processes when every sample is held (and held again after a reload).
const THREADS = args.includes("--threads");
const SEASON_TO = option("--season-to", new Date().toISOString().slice(0, 10));
const SEASON_FROM = new Date(Date.parse(`${SEASON_TO}T00:00:00Z`) - 89 * 86400000).toISOString().slice(0, 10);
const CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:; manifest-src 'self'; connect-src 'self'; object-src 'none'; frame-ancestors 'self'; base-uri 'none'";
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8", ".svg": "image/svg+xml", ".png": "image/png", ".webmanifest": "application/manifest+json" };

const STATES = ["done", "done", "done", "done", "failed", "no_answer", "queued"];
const TONES = ["正向", "中性", "负向", "混合", "未提及"];
const DAY = 86400;
// The samples end now, so that the overview's rolling presets hold some of them.
const start = Math.floor(Date.now() / 1000) - DAYS * 86400;
function payload(id, mark = "") {
  const state = STATES[id % STATES.length];
  const done = state === "done";
  const p = {
    id, job: 1 + (id % 20), q: 1 + (id % 300), account: 1 + (id % 4), platform: "deepseek", model: `model-${id % 6}`,
    round: 1, due: start + (id % DAYS) * DAY, state, at: done ? start + (id % DAYS) * DAY + (id % 3600) : null,
    actual: `model-${id % 6}`, known: 1, error: "", channel: id % 9 ? "api" : "web", purpose: "baseline", plannedAt: null,
    env: {}, questionSource: "", brandCue: "", questionFamily: "", sourceJob: null, sourceSample: null, observedNet: "on",
    outcome: done ? "answer" : "unknown", judgement: {},
  };
  if (done) {
    Object.assign(p, {
      companyMention: id % 2 === 0, scoped: {}, modelMention: id % 3 === 0, modelRec: null, brandRec: id % 4 === 0,
      mention: id % 2 === 0, rec: id % 4 === 0, rival: id % 5 === 0, cite: id % 7 === 0, needs: false,
      ownTone: TONES[id % TONES.length], toneByEntity: { 1: "正向", 2: "中性" }, toneCatalog: [[1, 8]], negative: id % 11 === 0,
      entities: Array.from({ length: 6 + (id % 5) }, (_, k) => [1 + ((id + k) % 8), ["明确推荐", "无推荐", "条件推荐"][k % 3], TONES[(id + k) % 4], [k, k + 3], k % 2 ? "价格" : "", "词表", ""]),
      links: Array.from({ length: 10 + (id % 6) }, (_, k) => {
        const host = `www.site${(id * 7 + k) % 90}.example.com`;
        return { url: `https://${host}/articles/2026/${(id + k) % 997}/review-${id}-${k}.html?utm_source=assistant&ref=${k}`,
          domain: host, owner: k % 3 ? "待归属" : "媒体", target: k === 0 && id % 7 === 0, title: `第 ${k + 1} 篇：扫地机器人选购指南与实测对比（${id % 97}）`,
          cited: k % 2 === 0, sentence: "综合来看，这几款产品在续航和避障上的表现各有千秋。" };
      }),
      position: { version: 1, status: "ordered", brandOK: true, modelOK: false, brands: ["e:1", "e:2"], models: [], items: ["e:1", "e:2"],
        preference: "yes", firstBrand: id % 3 ? "e:1" : "e:2", firstModel: null, scope: "", revision: 0, displayNames: {} },
    });
  }
  Object.assign(p, {
    byBrand: { 1: { mention: true, rec: id % 4 === 0, tone: "正向" }, 2: { mention: id % 2 === 0, rec: false, tone: "中性" } }, pinned: false, net: "on", think: "未知", policy: "", lines: [1], targets: [], tag: "开放选型题",
    question: `${mark}第 ${id % 300} 题：家用扫地机器人哪个牌子好？`, applicable: [3, 4], pageObjects: [], judgeState: "",
  });
  return p;
}

// One item of the export rows document, shaped like kestrow's (about 4 KB).
const ANSWER = "综合来看，星河X1 在续航、避障和噪音控制上表现均衡，适合大户型家庭；远山Pro 价格更低，但建图速度稍慢，适合预算有限的用户。".repeat(8);
function exportItem(id) {
  const p = payload(id);
  return {
    id, job: p.job, q: p.q, answer: `${id}：${ANSWER}`, refs: (p.links ?? []).slice(0, 6).map((l) => l.url), info: { net: "on", usage: { prompt_tokens: 24, completion_tokens: 980 } },
    state: p.state, sample_revision: 1, attempts: 1, revision: 0,
    evidence: Array.from({ length: 6 }, (_, k) => ({ 对象: `品牌${1 + ((id + k) % 8)}`, 动作: ["明确推荐", "无推荐", "条件推荐"][k % 3], 评价倾向: TONES[(id + k) % 4], 原句: "这几款产品在续航和避障上的表现各有千秋。" })),
    sourceEvidence: (p.links ?? []).slice(0, 6).map((l) => ({ url: l.url, original: null, owner: l.owner, target: l.target, evidenceTypes: ["legacy_unknown"] })),
    company: "星河科技", position: null, lines: ["扫地机"], targets: ["品牌1", "品牌2"], snapshot: `任务 ${p.job} / 分析修订 0`,
  };
}

const full = {
  credentialsError: "", project: 1, cursor: "e:1:100000:20:1", delta: false,
  removed: [], jobs: Array.from({ length: 20 }, (_, i) => ({ id: i + 1, name: `任务 ${i + 1}`, created: start + i, paused: 0, config: {}, billing: {}, pauseReason: "", budget: 0 })),
  accounts: [], judgePending: 0, contentChanges: [], telemetry: {}, release: {}, probes: [], catalogHistory: [], editions: [],
  schedules: [], version: "bench", projects: [{ id: 1, name: "基准项目", brand: "星河", demo: 0, directory: 1 }],
  catalog: { entities: Array.from({ length: 8 }, (_, i) => ({ id: i + 1, kind: "brand", side: i ? "rival" : "own", name: `品牌${i + 1}` })), lines: [], questions: [] },
  sites: [], visits: [], events: [], articles: [], rule: {}, eventSamples: [], modelCatalog: {}, channelNames: {},
};
// Payload texts are made once; the reply is written piece by piece, as the
// server streams it, so workspaces past the longest string a runtime can
// hold still load.
const texts = [];
let bytes = 0;
let newest = null;
for (let i = 1; i <= (external ? 0 : count); i++) {
  const p = payload(i);
  if (!newest || (p.at ?? p.due) > (newest.at ?? newest.due) || ((p.at ?? p.due) === (newest.at ?? newest.due) && p.id > newest.id)) newest = p;
  const t = JSON.stringify(p);
  bytes += Buffer.byteLength(t);
  texts.push(t);
}
const fullHead = JSON.stringify(full).slice(0, -1) + ',"samples":[';
function sendFull(res) {
  res.writeHead(200, { "Content-Type": "application/json; charset=utf-8", "Content-Security-Policy": CSP, "Cache-Control": "no-store" });
  res.write(fullHead);
  let i = 0;
  const more = () => {
    while (i < texts.length) {
      const piece = (i ? "," : "") + texts.slice(i, i + 1000).join(",");
      i += 1000;
      if (!res.write(piece)) return res.once("drain", more);
    }
    res.end("]}");
  };
  more();
}
// The newest sample is the top row: the delta changes it and 49 others.
const changed = external ? [] : [payload(newest.id, "DELTA·"), ...Array.from({ length: 49 }, (_, i) => payload(i + 1 === newest.id ? count - i : i + 1))];
// As kestrow writes it: samples last.
const deltaOf = (list) => JSON.stringify({ credentialsError: "", project: 1, cursor: "e:1:100050:20:1", delta: true, removed: [], jobs: [], accounts: [], judgePending: 0, samples: list });
const deltaBody = deltaOf(changed);
const emptyDelta = deltaOf([]);
if (!external) console.log(`workspace: ${count} samples, full reply ${(bytes / 1e6).toFixed(1)} MB (${(bytes / count).toFixed(0)} bytes a payload)`);

let polls = 0;
let deltaSent = 0;
const server = createServer(async (req, res) => {
  const path = new URL(req.url, "http://x").pathname;
  const send = (code, type, body) => {
    res.writeHead(code, { "Content-Type": type, "Content-Security-Policy": CSP, "Cache-Control": "no-store" });
    res.end(body);
  };
  if (path === "/api/state") {
    const cursor = new URL(req.url, "http://x").searchParams.get("cursor");
    if (req.url.includes("full=1") || !cursor) return sendFull(res);
    polls++;
    if (polls === 1) deltaSent = Date.now();
    return send(200, "application/json; charset=utf-8", polls === 1 ? deltaBody : emptyDelta);
  }
  if (path === "/api/export_rows" && req.method === "POST") {
    let body = "";
    for await (const chunk of req) body += chunk;
    const ids = JSON.parse(body).ids;
    await new Promise((r) => setTimeout(r, EXPORT_BATCH_MS));
    return send(200, "application/json; charset=utf-8", JSON.stringify({ items: ids.map(exportItem) }));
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
if (!external) await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = external || `http://127.0.0.1:${server.address().port}`;
// --no-body-buffers: the page's and its workers' devtools sessions (opened by
// the driver to follow requests) keep no copies of the replies' bodies, which
// they otherwise hold up to hundreds of MB each in the tab's process and a user's browser does not.
if (args.includes("--no-body-buffers")) {
  const require = createRequire(import.meta.url);
  const { CRNetworkManager } = require(join(dirname(require.resolve("playwright-core/package.json")), "lib/server/chromium/crNetworkManager.js"));
  const addSession = CRNetworkManager.prototype.addSession;
  CRNetworkManager.prototype.addSession = function (session, ...rest) {
    const send = session.send.bind(session);
    session.send = (method, params) => send(method, method === "Network.enable" ? { ...params, maxTotalBufferSize: 1, maxResourceBufferSize: 1 } : params);
    return addSession.call(this, session, ...rest);
  };
}
// --disk-profile: the browser keeps its profile on disk, as a user's does
// (the workspace's copy and the chosen file among its files); otherwise its
// context keeps them in the browser's memory.
const DISK = args.includes("--disk-profile");
const { browser, close, context: diskContext } = DISK ? await launchOnDisk() : await launch();
// The page's own start-up (its script loaded, the frame drawn), before any state is shown.
const firstPaint = () => performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? 0;
const heldCount = () => Number((document.querySelector("[data-test=sample-count]")?.textContent ?? "").replace(/[^0-9]/g, "")) || 0;
// The main thread free again after an action: a frame drawn and a task run.
const settled = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
const since = (t) => (performance.now() - t).toFixed(0);

// A process's kind as its command line says it: the browser's own, a
// renderer, or a utility by its service's first name ("storage.mojom.StorageService"
// is utility:storage), so that the storage and network services are told apart.
function processKind(pid) {
  try {
    const cmd = readFileSync(`/proc/${pid}/cmdline`, "latin1");
    const kind = /--type=([a-z-]+)/.exec(cmd)?.[1] ?? (cmd.includes("chrom") ? "browser" : "other");
    const service = /--utility-sub-type=([A-Za-z.]+)/.exec(cmd)?.[1]?.split(".")[0];
    return service ? `${kind}:${service}` : kind;
  } catch {
    return "other";
  }
}

// The processes the browser started: every process that descends from this
// one, read from /proc's parent links.
function browserPids() {
  const parent = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "latin1");
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {}
  }
  const ours = (pid) => {
    for (let p = parent.get(pid); p; p = parent.get(p)) if (p === process.pid) return true;
    return false;
  };
  return [...parent.keys()].filter(ours);
}

// Every process the browser started (they descend from this one), with the
// resident and proportional sizes of each summed: the file's parts may live
// outside the page's heap, in the renderer or the browser process.
function browserMemory() {
  let rss = 0;
  let pss = 0;
  // Per kind of process (the browser's own, a renderer, a utility such as the storage service): proportional size.
  const kinds = new Map();
  for (const pid of browserPids()) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "latin1");
      const own = Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0) * 1024;
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0) * 1024;
      pss += own;
      const name = processKind(pid);
      kinds.set(name, (kinds.get(name) ?? 0) + own);
    } catch {}
  }
  return { rss, pss, kinds };
}

// The JS heap of each worker of the page (the state worker and its parsers
// live in the renderer's process, so its size alone does not tell them apart),
// through a session of the page's own that attaches to its workers.
async function workerHeaps(cdp) {
  const heaps = [];
  const sessions = [];
  const onAttach = (e) => {
    if (e.targetInfo.type === "worker") sessions.push({ id: e.sessionId, url: e.targetInfo.url });
  };
  cdp.on("Target.attachedToTarget", onAttach);
  await cdp.send("Target.setAutoAttach", { autoAttach: true, waitForDebuggerOnStart: false, flatten: false });
  await new Promise((r) => setTimeout(r, 300));
  cdp.off("Target.attachedToTarget", onAttach);
  let n = 0;
  const pending = new Map();
  const onMessage = (e) => {
    const m = JSON.parse(e.message);
    pending.get(m.id)?.(m.result);
  };
  cdp.on("Target.receivedMessageFromTarget", onMessage);
  const ask = (sessionId, method) => new Promise((resolve) => {
    const id = ++n;
    const late = setTimeout(() => resolve(null), 10000);
    pending.set(id, (r) => { clearTimeout(late); resolve(r); });
    cdp.send("Target.sendMessageToTarget", { sessionId, message: JSON.stringify({ id, method }) }).catch(() => resolve(null));
  });
  // As found, then after a collection (what the worker holds on to).
  for (const s of sessions) {
    const found = await ask(s.id, "Runtime.getHeapUsage");
    await ask(s.id, "HeapProfiler.collectGarbage");
    const u = await ask(s.id, "Runtime.getHeapUsage");
    const of = (x) => (x ? `${MB(x.usedSize)}/${MB(x.totalSize)}` : "?");
    heaps.push(`${s.url.split("/").pop().replace(/-[\w-]{8}\.js$/, "")} ${of(found)} (${of(u)} collected)`);
  }
  cdp.off("Target.receivedMessageFromTarget", onMessage);
  await cdp.send("Target.setAutoAttach", { autoAttach: false, waitForDebuggerOnStart: false, flatten: false }).catch(() => {});
  for (const s of sessions) await cdp.send("Target.detachFromTarget", { sessionId: s.id }).catch(() => {});
  return heaps;
}

// Each kind of process's proportional size, largest first.
const kindsLine = (kinds) => [...kinds].sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${MB(v)}`).join(", ");

function memoryLine(m) {
  return `${MB(m.rss)} MB resident, ${MB(m.pss)} MB proportional (${kindsLine(m.kinds)})`;
}

// A process's CPU time so far in seconds (user and system), 0 when unknown.
function cpuOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "latin1");
    const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (Number(f[11]) + Number(f[12])) / 100;
  } catch {
    return 0;
  }
}

// The server's CPU time so far in seconds, 0 when unknown.
const serverCpu = () => (SERVER_PID ? cpuOf(SERVER_PID) : 0);

// The CPU time in seconds (user and system) the browser's processes have
// taken since they started, in all and by kind: on a shared machine a wall
// time moves with the others' load, the work done much less.
function browserCpu() {
  let all = 0;
  const kinds = new Map();
  for (const pid of browserPids()) {
    const cpu = cpuOf(pid);
    all += cpu;
    const name = processKind(pid);
    kinds.set(name, (kinds.get(name) ?? 0) + cpu);
  }
  const parts = [...kinds].sort((a, b) => b[1] - a[1]).filter(([, v]) => v >= 0.1).map(([k, v]) => `${k} ${v.toFixed(1)}`);
  return `${all.toFixed(1)} s (${parts.join(", ")})`;
}

const MB = (b) => (b / 1e6).toFixed(0);

// The CPU time in seconds of each thread of the browser's processes since
// they started, by process kind and thread name ("CrRendererMain" the page,
// "DedicatedWorker thread" the stream worker and parsers, the storage
// service's threads the copy's writes): which thread a load keeps busy,
// without a profiler's own cost.
function browserThreads() {
  const spent = new Map();
  for (const pid of browserPids()) {
    const kind = processKind(pid);
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {}
    for (const tid of tasks) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "latin1");
        const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
        const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        const key = `${kind}/${comm}`;
        spent.set(key, (spent.get(key) ?? 0) + (Number(f[11]) + Number(f[12])) / 100);
      } catch {}
    }
  }
  return [...spent].sort((a, b) => b[1] - a[1]).filter(([, v]) => v >= 0.3).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(", ");
}

// The page's thread profiled for `seconds`: its busy share and the functions
// that took most of it (self time), with where each is defined.
async function profile(cdp, seconds) {
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 500 });
  await cdp.send("Profiler.start");
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const { profile: p } = await cdp.send("Profiler.stop");
  const self = new Map();
  const byId = new Map(p.nodes.map((n) => [n.id, n]));
  let total = 0;
  for (let i = 0; i < p.samples.length; i++) {
    const dt = p.timeDeltas[i] ?? 0;
    total += dt;
    const f = byId.get(p.samples[i]).callFrame;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + dt);
  }
  const idle = [...self].filter(([k]) => k.startsWith("(idle)")).reduce((a, [, v]) => a + v, 0);
  const top = [...self].filter(([k]) => !k.startsWith("(idle)")).sort((a, b) => b[1] - a[1]).slice(0, 15);
  return `profile of the page's thread, ${(total / 1e6).toFixed(1)} s: busy ${(100 * (1 - idle / total)).toFixed(0)} %; most self time:\n` +
    top.map(([k, v]) => `  ${(v / 1e3).toFixed(0).padStart(7)} ms ${(100 * v / total).toFixed(1).padStart(5)} %  ${k}`).join("\n");
}

async function arms(page, cdp, collect = true) {
  const answered = [...texts].reduce((n, t) => n + (t.includes('"state":"done"') ? 1 : 0), 0);
  if (ONLY.includes("overview")) {
    // The first poll brings the changed samples of the delta step: counted before the clock starts, so
    // that no step pays for them by chance.
    while (!external && !COLD && polls < 2) await new Promise((r) => setTimeout(r, 200));
    await settled(page);
    let t = performance.now();
    await page.evaluate(() => (location.hash = "#/overview"));
    await page.waitForFunction((n) => Number(document.querySelector("[data-test=card-answered] strong")?.textContent?.replace(/\D/g, "")) > 0, answered, { timeout: 600000, polling: 100 });
    await settled(page);
    const cards = await page.textContent("[data-test=card-answered] strong");
    console.log(`overview: cards drawn ${since(t)} ms after the page was asked for (已回答 ${cards.trim()})`);
    if (external) {
      // Warm: the page asked for again once its figures were made.
      await page.evaluate(() => (location.hash = "#/samples"));
      await page.waitForSelector("[data-test=sample-row]", { timeout: 600000 });
      await settled(page);
      t = performance.now();
      await page.evaluate(() => (location.hash = "#/overview"));
      await page.waitForFunction(() => Number(document.querySelector("[data-test=card-answered] strong")?.textContent?.replace(/\D/g, "")) > 0, null, { timeout: 600000, polling: 100 });
      await settled(page);
      console.log(`overview: cards drawn again ${since(t)} ms after the page was asked for again (warm)`);
    }
    await settled(page);
    t = performance.now();
    await page.click("[data-test=breakdown-question]", { timeout: 600000 });
    await page.waitForSelector("[data-test=breakdown-question][aria-pressed=true]", { timeout: 600000 });
    await settled(page);
    console.log(`overview: 按问题 ${since(t)} ms (${await page.locator("[data-test=breakdown-table] tbody tr").count()} rows)`);
    for (const preset of ["30d", "90d", "all"]) {
      t = performance.now();
      await page.click(`[data-test=preset-${preset}]`, { timeout: 600000 });
      await page.waitForSelector(`[data-test=preset-${preset}][aria-pressed=true]`, { timeout: 600000 });
      await settled(page);
      console.log(`overview: preset ${preset} ${since(t)} ms (已回答 ${(await page.textContent("[data-test=card-answered] strong")).trim()})`);
    }
    await cdp.send("HeapProfiler.collectGarbage");
    console.log(`overview: JS heap of the page ${((await cdp.send("Runtime.getHeapUsage")).usedSize / 1e6).toFixed(0)} MB used after the presets`);
  }
  for (const kind of ["csv", "season", "xlsx"]) {
    if (!ONLY.split(",").includes(kind === "csv" ? "export" : kind)) continue;
    const season = kind === "season";
    await page.evaluate((q) => (location.hash = `#/export${q}`), season ? `?from=${SEASON_FROM}&to=${SEASON_TO}` : "");
    const button = season ? "csv" : kind;
    if (season) {
      await page.waitForFunction((f) => document.querySelector("[data-test=filters] input[type=date]")?.value === f, SEASON_FROM, { timeout: 60000 });
    }
    await page.waitForSelector(`[data-test=export-${button}]:not([disabled])`, { timeout: 600000 });
    await settled(page);
    const selected = Number((await page.textContent("[data-test=export-count]")).replace(/\D/g, ""));
    if (collect) await cdp.send("HeapProfiler.collectGarbage");
    const before = (await cdp.send("Runtime.getHeapUsage")).usedSize;
    const memoryBefore = browserMemory();
    let peak = before;
    const memoryPeak = { ...memoryBefore };
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        try {
          peak = Math.max(peak, (await cdp.send("Runtime.getHeapUsage")).usedSize);
        } catch {
          return;
        }
        if (GC_EVERY) await cdp.send("HeapProfiler.collectGarbage").catch(() => {});
        // Each worker's heap collected too (workerHeaps collects as it measures).
        if (GC_WORKERS) await workerHeaps(cdp).catch(() => {});
        const m = browserMemory();
        memoryPeak.rss = Math.max(memoryPeak.rss, m.rss);
        if (m.pss > memoryPeak.pss) Object.assign(memoryPeak, { pss: m.pss, kinds: m.kinds });
        await new Promise((r) => setTimeout(r, 500));
      }
    })();
    // Each export rows request: its wait for the first byte (the server's
    // time for the batch, with the others in flight) and how many were in
    // flight at once.
    const waits = [];
    let flying = 0;
    let mostFlying = 0;
    const sent = (r) => r.url().includes("/api/export_rows") && (mostFlying = Math.max(mostFlying, ++flying));
    const ended = (r) => {
      if (!r.url().includes("/api/export_rows")) return;
      flying--;
      const tm = r.timing();
      if (tm.responseStart > 0) waits.push(tm.responseStart - tm.requestStart);
    };
    page.on("request", sent);
    page.on("requestfinished", ended);
    page.on("requestfailed", ended);
    const cpuBefore = serverCpu();
    const t = performance.now();
    // Memory and the server's CPU are taken up to the file being whole, not while it is read back.
    let cpu = 0, wall = 0;
    const stopSampling = async () => {
      if (!sampling) return;
      sampling = false;
      cpu = serverCpu() - cpuBefore;
      wall = (performance.now() - t) / 1000;
      await sampler;
      if (infra) console.log(`while the file was made, the dump with the renderers' largest footprint:\n${await infra.end({ peak: true })}`);
    };
    const picked = PICKED && kind !== "xlsx";
    if (picked) await page.evaluate(() => (window.__savedFile = ""));
    const download = picked ? null : page.waitForEvent("download", { timeout: EXPORT_LIMIT * 1000 });
    const profiled = PROFILE ? profile(cdp, PROFILE) : null;
    const infra = INFRA ? await memoryInfra(page.context().browser(), { every: 3000 }) : null;
    await page.click(`[data-test=export-${button}]`);
    let outcome;
    let took = "";
    try {
      if (picked) {
        const name = await (await page.waitForFunction(() => window.__savedFile, null, { timeout: EXPORT_LIMIT * 1000, polling: 100 })).jsonValue();
        took = since(t);
        await stopSampling();
        // Read back a slice at a time (a year's file is longer than a string) and hashed here, then removed.
        const size = await page.evaluate(async (file) => (await (await (await navigator.storage.getDirectory()).getFileHandle(file)).getFile()).size, name);
        const hash = createHash("sha256");
        let lines = 0;
        let cr = false;
        for (let at = 0; at < size; at += 4 << 20) {
          const part = Buffer.from(await page.evaluate(async ({ file, at }) => {
            const f = await (await (await navigator.storage.getDirectory()).getFileHandle(file)).getFile();
            const bytes = new Uint8Array(await f.slice(at, at + (4 << 20)).arrayBuffer());
            let s = "";
            for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
            return btoa(s);
          }, { file: name, at }), "base64");
          hash.update(part);
          for (const b of part) {
            if (cr && b === 10) lines++;
            cr = b === 13;
          }
        }
        await page.evaluate(async (file) => (await navigator.storage.getDirectory()).removeEntry(file), name);
        outcome = `file written as it came, closed after ${took} ms: ${lines} rows (${selected} selected + header), ${(size / 1e6).toFixed(0)} MB` +
          (season ? ` (${SEASON_FROM} to ${SEASON_TO})` : "") + `, sha256 ${hash.digest("hex")}`;
      } else {
      const d = await download;
      await d.path();
      took = since(t);
      await stopSampling();
      const path = join(process.env.BENCH_OUT || "/tmp", season ? `season-${LABEL}.csv` : `bench-export-${process.pid}.${kind}`);
      await d.saveAs(path);
      const file = await readFile(path);
      // A workbook's rows are not counted here (its sheet is compressed).
      // Counted in the bytes: a year's file is longer than the longest string a runtime holds.
      let lines = 0;
      for (let i = file.indexOf(13); i >= 0; i = file.indexOf(13, i + 1)) if (file[i + 1] === 10) lines++;
      const rows = kind !== "xlsx" ? `${lines} rows (${selected} selected + header)` : `${selected} selected`;
      outcome = `file after ${took} ms: ${rows}, ${(file.length / 1e6).toFixed(0)} MB` +
        (season ? ` (${SEASON_FROM} to ${SEASON_TO}), ${path}` : "") + `, sha256 ${createHash("sha256").update(file).digest("hex")}`;
      if (!season) await unlink(path);
      }
    } catch (e) {
      const done = await page.textContent("[data-test=export-progress]").catch(() => "");
      outcome = took ? `file after ${took} ms, not read back (${e.message.split("\n")[0]})` : `no file within ${EXPORT_LIMIT} s (${done || e.message.split("\n")[0]})`;
    }
    await stopSampling();
    if (profiled) console.log(await profiled);
    page.off("request", sent);
    page.off("requestfinished", ended);
    page.off("requestfailed", ended);
    console.log(`export ${season ? "season CSV" : kind.toUpperCase()} of ${selected} samples: ${outcome}; JS heap ${MB(before)} MB before${collect ? "" : " (not collected)"}, at most ${MB(peak)} MB while it ran; ` +
      `the browser's processes ${MB(memoryBefore.rss)} MB resident (${MB(memoryBefore.pss)} MB proportional) before, at most ${MB(memoryPeak.rss)} MB (${MB(memoryPeak.pss)} MB) while it ran (sampled every 0.5 s; at the proportional peak: ${kindsLine(memoryPeak.kinds)})`);
    if (waits.length) {
      const sorted = [...waits].sort((a, b) => a - b);
      const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(0);
      console.log(`export rows requests: ${waits.length}, at most ${mostFlying} in flight; first byte after ${at(0.5)} ms (median), ${at(0.9)} ms (90th percentile), ` +
        `${(waits.reduce((a, b) => a + b, 0) / waits.length).toFixed(0)} ms (mean)` +
        (SERVER_PID ? `; the server's CPU ${cpu.toFixed(1)} s in ${wall.toFixed(1)} s (${((100 * cpu) / wall).toFixed(0)} %)` : ""));
    }
  }
}

try {
  const { page, problems } = await watchedPage(browser, undefined, PICKED, diskContext);
  // The page notes when its first row is put in and when the frame after it
  // is drawn: waiting for the row from here goes through the browser
  // process, which a machine busy writing to its disk can hold back for
  // seconds, so the figure seen from here alone can be late.
  await page.addInitScript(() => {
    const seen = new MutationObserver(() => {
      if (!document.querySelector("[data-test=sample-row]")) return;
      seen.disconnect();
      const at = performance.now();
      // The task after the next frame's callbacks: the frame holding the rows has been made.
      requestAnimationFrame(() => setTimeout(() => (window.__firstRow = { at, drawn: performance.now() }), 0));
    });
    seen.observe(document, { childList: true, subtree: true });
  });
  const cdp = await page.context().newCDPSession(page);
  // The worker's state request is seen here too: its first byte, from navigation start, is the server's share.
  let stateByte = null;
  page.on("response", (r) => {
    if (stateByte === null && r.url().includes("/api/state")) stateByte = r.request().timing();
  });
  // --trace FILE: a trace of every process of the browser from the load to every sample held (see traceCpu.mjs).
  const TRACE = option("--trace", "");
  const CATEGORIES = option("--trace-categories", "devtools.timeline,disabled-by-default-devtools.timeline,v8,blink,IndexedDB,toplevel,loading,netlog");
  if (TRACE) await browser.startTracing(page, { path: TRACE, screenshots: false, categories: CATEGORIES.split(",") });
  await page.goto(`${base}/#/samples`);
  await page.waitForSelector("[data-test=sample-row]", { timeout: 120000 });
  const firstRender = await page.evaluate(() => performance.now());
  if (stateByte) {
    const origin = await page.evaluate(() => performance.timeOrigin);
    const at = (ms) => (stateByte.startTime - origin + ms).toFixed(0);
    console.log(`state reply: request sent at ${at(stateByte.requestStart)} ms, first byte at ${at(stateByte.responseStart)} ms from navigation start`);
  }
  const rows = await page.locator("[data-test=sample-row]").count();
  const inPage = await page.evaluate(() => window.__firstRow ?? null);
  if (inPage) console.log(`first rows of the samples table as the page saw them: put in at ${inPage.at.toFixed(0)} ms, their frame made by ${inPage.drawn.toFixed(0)} ms from navigation start`);
  // The state is read by a worker, whose request is not among the page's resource entries.
  console.log(`first rows of the samples table: ${firstRender.toFixed(0)} ms from navigation start ` +
    `(${rows} rows in the page; ` +
    `the page's frame first painted at ${(await page.evaluate(firstPaint)).toFixed(0)} ms)`);
  // Every sample held: the count stops growing (and reaches --samples when generated here).
  let last = -1;
  let still = 0;
  // Looked at four times a second: the figure is only as fine as this step.
  for (;;) {
    await page.waitForTimeout(250);
    const n = await page.evaluate(heldCount);
    // Against a server, --samples names how many it holds; without it the
    // count must stay put for a while (the page shows it in steps).
    if (n >= count || (external && !expected && n === last && n > 0 && ++still >= 40)) break;
    if (n !== last) still = 0;
    last = n;
  }
  const loaded = await page.evaluate(() => performance.now());
  console.log(`CPU at every sample held: the browser's processes ${browserCpu()}` + (SERVER_PID ? `; the server ${serverCpu().toFixed(1)} s` : ""));
  if (THREADS) console.log(`CPU at every sample held, by thread (s): ${browserThreads()}`);
  await cdp.send("HeapProfiler.collectGarbage");
  const heap = await cdp.send("Runtime.getHeapUsage");
  console.log(`every sample held (${await page.evaluate(heldCount)}): ${loaded.toFixed(0)} ms from navigation start; ` +
    `JS heap of the page ${(heap.usedSize / 1e6).toFixed(0)} MB used (${(heap.totalSize / 1e6).toFixed(0)} MB allocated)`);
  // The trace ends where the load it shows ends.
  if (TRACE) await browser.stopTracing();
  const heldAt = Date.now();
  // What a reload is to hold again.
  const held = expected || !external ? count : await page.evaluate(heldCount);
  const memory = async (when) => {
    const heaps = await workerHeaps(cdp);
    console.log(`memory ${when}: the browser's processes ${memoryLine(browserMemory())}; ` +
      `workers' JS heaps used/allocated (MB): ${heaps.join(", ") || "none"}`);
  };
  // Memory a few seconds after `what`, with the browser's own dumps under --infra.
  const settledMemory = async (what) => {
    await page.waitForTimeout(HELD_SETTLE_MS);
    await memory(`${HELD_SETTLE_MS / 1000} s after ${what}`);
    if (INFRA) {
      const infra = await memoryInfra(browser);
      await infra.dump();
      console.log(await infra.end());
    }
  };
  // A reload within one epoch: rows come from the browser's copy, then a delta poll.
  // The copy is usable once its metadata (the cursor) is written, after its samples.
  const copyWritten = async (after) => {
    const copyStart = Date.now();
    const copied = () => new Promise((resolve) => {
      const r = indexedDB.open("zelkor-workspace");
      r.onerror = () => resolve(false);
      r.onsuccess = () => {
        try {
          const g = r.result.transaction("meta", "readonly").objectStore("meta").getAll();
          g.onsuccess = () => { resolve(g.result.some((m) => m && m.cursor)); r.result.close(); };
          g.onerror = () => { resolve(false); r.result.close(); };
        } catch {
          resolve(false);
          r.result.close();
        }
      };
    });
    while (!(await page.evaluate(copied)) && Date.now() - copyStart < 300000) await page.waitForTimeout(500);
    console.log(`the browser's copy written: ${Date.now() - copyStart} ms after every sample was held (${after}${Date.now() - heldAt} ms from every sample held)`);
  };
  // `asUser`: nothing is collected or read from the workers once every sample
  // is held again (the workers' heaps are collected as they are read), so
  // what follows meets the reload's leavings as a user's browser holds them.
  const reloadFromCopy = async (asUser) => {
    // --trace-reload FILE: a trace of the reload to every sample held again.
    const TRACE_RELOAD = option("--trace-reload", "");
    if (TRACE_RELOAD) await browser.startTracing(page, { path: TRACE_RELOAD, screenshots: false, categories: CATEGORIES.split(",") });
    // The browser's processes while the copy is read back: their proportional peak, sampled every 0.5 s.
    const reloadPeak = { pss: 0, kinds: new Map() };
    let reloading = true;
    const reloadSampler = (async () => {
      while (reloading) {
        const m = browserMemory();
        if (m.pss > reloadPeak.pss) Object.assign(reloadPeak, { pss: m.pss, kinds: m.kinds });
        await new Promise((r) => setTimeout(r, 500));
      }
    })();
    await page.reload();
    await page.waitForSelector("[data-test=sample-row]", { timeout: 60000 });
    const again = await page.evaluate(() => performance.now());
    console.log(`reload within the epoch: first rows ${again.toFixed(0)} ms from navigation start (the page's frame first painted at ${(await page.evaluate(firstPaint)).toFixed(0)} ms)`);
    // Every sample held again, from the copy (and the delta polled with its cursor).
    if (expected || !external || asUser) {
      const until = Date.now() + 300000;
      while ((await page.evaluate(heldCount)) < held && Date.now() < until) await page.waitForTimeout(250);
      console.log(`reload within the epoch: every sample held (${await page.evaluate(heldCount)}) ${(await page.evaluate(() => performance.now())).toFixed(0)} ms from navigation start`);
      if (TRACE_RELOAD) await browser.stopTracing();
      if (THREADS) console.log(`CPU at every sample held again, by thread, since the browser started (s): ${browserThreads()}`);
      reloading = false;
      await reloadSampler;
      console.log(`reload within the epoch: the browser's processes at most ${MB(reloadPeak.pss)} MB proportional while the copy was read back (` +
        `${kindsLine(reloadPeak.kinds)})`);
      if (asUser) {
        console.log(`memory at every sample held again, from the copy: the browser's processes ${memoryLine(browserMemory())}`);
        if (INFRA) {
          const infra = await memoryInfra(browser);
          await infra.dump();
          console.log(await infra.end());
        }
        return;
      }
      await memory("at every sample held again, from the copy");
      await settledMemory("every sample held again");
      // What of it is garbage the page's heap has not collected yet.
      await cdp.send("HeapProfiler.collectGarbage");
      await page.waitForTimeout(1000);
      await memory("once the page's heap is collected");
    }
    reloading = false;
    await reloadSampler;
  };
  // Memory once every sample is held (with arms only, after the page has had a few seconds to let its reading go).
  if (!ONLY) await memory("at every sample held");
  else await settledMemory("every sample held");
  if (ONLY && AFTER_RELOAD) {
    await copyWritten("");
    await reloadFromCopy(true);
  }
  if (ONLY) await arms(page, cdp, !AFTER_RELOAD);
  if (!external && !ONLY) {
    await page.waitForFunction(() => document.querySelector("[data-test=sample-row]")?.textContent?.includes("DELTA·"), null, { timeout: 60000 });
    console.log(`first delta merge (50 changed samples), reply sent to the changed row on screen: ${Date.now() - deltaSent} ms`);
  }
  // The samples page's own steps, unless only the arms were asked for.
  steps: {
  if (ONLY) break steps;
  // Scrolling far down draws a new window of rows.
  const scrollStart = await page.evaluate(() => performance.now());
  await page.$eval("[data-test=sample-table]", (e) => (e.scrollTop = e.scrollHeight / 2));
  await page.waitForFunction(() => Number(document.querySelector("[data-test=sample-row]")?.textContent?.match(/^\d+/)?.[0] ?? 0) > 0);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
  console.log(`scroll to the middle and redraw: ${(await page.evaluate(() => performance.now()) - scrollStart).toFixed(0)} ms`);

  // Searches typed over every held sample (a Chinese text the questions hold,
  // then a Latin one in the wrong case, found only in cited domains by the
  // answer search), then sorting by a text column, each to the redrawn rows.
  const shown = await page.textContent("[data-test=sample-count]");
  for (const term of ["第 7 题", "SITE7."]) {
    const searchStart = await page.evaluate(() => performance.now());
    await page.fill("[data-test=filter-text]", term);
    await page.waitForFunction((b) => document.querySelector("[data-test=sample-count]")?.textContent !== b, shown, { timeout: 60000 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
    const found = await page.textContent("[data-test=sample-count]");
    console.log(`search "${term}" (${found}): ${(await page.evaluate(() => performance.now()) - searchStart).toFixed(0)} ms`);
    await page.fill("[data-test=filter-text]", "");
    await page.waitForFunction((b) => document.querySelector("[data-test=sample-count]")?.textContent === b, shown, { timeout: 60000 });
  }
  if (await page.locator("[data-test=sort-first]").count()) {
    const sortStart = await page.evaluate(() => performance.now());
    await page.click("[data-test=sort-first]");
    await page.waitForFunction(() => document.querySelector("[data-test=sort-first]")?.getAttribute("aria-sort") === "ascending", null, { timeout: 60000 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
    console.log(`sort every sample by first choice: ${(await page.evaluate(() => performance.now()) - sortStart).toFixed(0)} ms`);
    await page.click("[data-test=sort-time]");
  }
  await copyWritten("and the steps above; ");
  await memory("once the copy is written");
  await reloadFromCopy(false);
  if (!external && count <= 100000) {
    // Reading and parsing the whole reply as one text, as the page did before.
    const [read, parsed] = await page.evaluate(async () => {
      const a = performance.now();
      const text = await (await fetch("/api/state?full=1")).text();
      const b = performance.now();
      JSON.parse(text);
      return [b - a, performance.now() - b];
    });
    console.log(`for comparison, fetching the full reply as one text: ${read.toFixed(0)} ms; JSON.parse: ${parsed.toFixed(0)} ms`);
  }
  }
  if (problems.length) console.log(problems.join("\n"));
} finally {
  await close();
  if (!external) server.close();
}
