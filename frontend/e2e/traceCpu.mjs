// Where a traced load spent the browser's CPU (a script, not a test): reads
// a trace that `bench.mjs --trace FILE` wrote with the categories
// "toplevel,disabled-by-default-v8.cpu_profiler" (and any others) and prints,
// per process and thread, the CPU its tasks took (the tasks' own thread
// time) and, for the threads that ran script (the page, the stream worker,
// the parsers), the functions that took most of their samples (self time),
// with the share of each group the issue names: parsing, decoding, the
// parsers' messages, the tallies, the copy's writes and reads.
// A worker that ended before the trace stopped is kept: the samples are in
// the trace, not in a profile asked of a live worker.
// Usage: node e2e/traceCpu.mjs TRACE.json [TOP]   (TOP functions per thread, default 12)
import { readFileSync } from "node:fs";

const [file, topArg] = process.argv.slice(2);
if (!file) {
  console.error("usage: node e2e/traceCpu.mjs TRACE.json [TOP]");
  process.exit(2);
}
const TOP = Number(topArg ?? 12);
const raw = JSON.parse(readFileSync(file, "utf8"));
const events = Array.isArray(raw) ? raw : raw.traceEvents;

const names = new Map();
const processNames = new Map();
for (const e of events) {
  if (e.ph !== "M") continue;
  if (e.name === "thread_name") names.set(`${e.pid}:${e.tid}`, e.args.name);
  if (e.name === "process_name") processNames.set(e.pid, e.args.name);
}
const threadName = (pid, tid) => `${processNames.get(pid) ?? pid} ${names.get(`${pid}:${tid}`) ?? tid} (${pid}:${tid})`;

// Thread time of the top-level tasks: "RunTask" and its kin carry tdur (µs of the thread's CPU).
const cpu = new Map();
for (const e of events) {
  if (e.ph !== "X" || !e.cat?.includes("toplevel") || typeof e.tdur !== "number") continue;
  const k = `${e.pid}:${e.tid}`;
  cpu.set(k, (cpu.get(k) ?? 0) + e.tdur);
}

// The sampling profiler's chunks, per profile (one per thread that ran script).
const profiles = new Map();
for (const e of events) {
  if (e.name !== "Profile" && e.name !== "ProfileChunk") continue;
  const key = `${e.pid}:${e.id}`;
  const p = profiles.get(key) ?? { pid: e.pid, tid: e.tid, nodes: new Map(), self: new Map(), total: 0 };
  profiles.set(key, p);
  if (e.name === "Profile") continue;
  const data = e.args?.data ?? {};
  for (const n of data.cpuProfile?.nodes ?? []) p.nodes.set(n.id, n);
  const samples = data.cpuProfile?.samples ?? [];
  const deltas = data.timeDeltas ?? [];
  for (let i = 0; i < samples.length; i++) {
    const n = p.nodes.get(samples[i]);
    const f = n?.callFrame ?? {};
    const name = f.functionName || "(anonymous)";
    const where = f.url ? `${f.url.split("/").pop()}:${(f.lineNumber ?? 0) + 1}` : "";
    const key2 = `${name} ${where}`.trim();
    // A sample stands for the time until the next one.
    const dt = Math.max(0, deltas[i + 1] ?? deltas[i] ?? 0);
    p.self.set(key2, (p.self.get(key2) ?? 0) + dt);
    p.total += dt;
  }
}

// What each group of work the issue names looks like in a profile: the
// runtime's own frames and this build's functions. A name may match several; the first wins.
const GROUPS = [
  ["idle", /^\((idle|program)\)/],
  ["collection", /^\(garbage collector\)/],
  ["JSON.parse", /^(parse|JSON\.parse|ParseJson|parseBatch|samplesOf)\b/],
  ["decoding", /^(decode|TextDecoder)/],
  ["encoding / stringify", /^(stringify|encode|pieceValue|copyRecord|pieces)\b/],
  ["messages (clone, post)", /^(postMessage|post|structuredClone|onmessage|onmessage \S+)$/],
];
const groupOf = (k) => GROUPS.find(([, re]) => re.test(k))?.[0] ?? "other";

const ms = (us) => (us / 1000).toFixed(0);
const rows = [...new Set([...cpu.keys(), ...[...profiles.values()].map((p) => `${p.pid}:${p.tid}`)])];
rows.sort((a, b) => (cpu.get(b) ?? 0) - (cpu.get(a) ?? 0));
let all = 0;
for (const k of rows) all += cpu.get(k) ?? 0;
console.log(`CPU of the traced tasks, all threads: ${ms(all)} ms`);
for (const k of rows) {
  const [pid, tid] = k.split(":").map(Number);
  const spent = cpu.get(k) ?? 0;
  const ps = [...profiles.values()].filter((p) => p.pid === pid && p.tid === tid);
  if (spent < 200000 && !ps.some((p) => p.total > 200000)) continue;
  console.log(`\n${threadName(pid, tid)}: tasks ${ms(spent)} ms of CPU`);
  for (const p of ps) {
    const busy = [...p.self].filter(([n]) => !/^\((idle|program)\)/.test(n)).reduce((a, [, v]) => a + v, 0);
    const groups = new Map();
    for (const [n, v] of p.self) groups.set(groupOf(n), (groups.get(groupOf(n)) ?? 0) + v);
    console.log(`  sampled ${ms(p.total)} ms, script and runtime ${ms(busy)} ms; by group: ` +
      [...groups].sort((a, b) => b[1] - a[1]).map(([g, v]) => `${g} ${ms(v)}`).join(", "));
    const top = [...p.self].filter(([n]) => !/^\((idle|program)\)/.test(n)).sort((a, b) => b[1] - a[1]).slice(0, TOP);
    for (const [n, v] of top) console.log(`    ${ms(v).padStart(7)} ms  ${n}`);
  }
}
