// The browser's own account of where each process's memory is (its
// memory-infra dumps, taken through a tracing session of the browser): per
// process, the allocators' sizes (partition_alloc's partitions, which hold
// ArrayBuffers, strings and Blink's objects; each V8 isolate; Oilpan; malloc;
// blobs; …). An allocator's size is what it has taken from the system; its
// allocated objects what is in use, the rest free but kept.
import { readFileSync } from "node:fs";

const hex = (a) => (a ? Number.parseInt(a.value, 16) : 0);
const MB = (b) => (b / 1e6).toFixed(0);

/** The dumps of one trace: [{ pid, allocators: {name: {size, objects}} , totals }], one per process per dump, in order. */
function dumpsOf(events) {
  // A process gives its totals and its allocators in separate events of the same dump.
  const byKey = new Map();
  for (const e of events) {
    if (e.ph !== "v" || !e.args?.dumps) continue;
    const key = `${e.id} ${e.pid}`;
    const d = byKey.get(key) ?? { pid: e.pid, id: e.id, ts: e.ts, allocators: {}, footprint: 0 };
    byKey.set(key, d);
    for (const [name, a] of Object.entries(e.args.dumps.allocators ?? {})) {
      d.allocators[name] = { size: hex(a.attrs?.size), effective: a.attrs?.effective_size ? hex(a.attrs.effective_size) : null, objects: hex(a.attrs?.allocated_objects_size) };
    }
    const t = e.args.dumps.process_totals;
    if (t?.private_footprint_bytes) d.footprint = hex({ value: t.private_footprint_bytes });
  }
  return [...byKey.values()];
}

const kindOf = (pid) => {
  try {
    const cmd = readFileSync(`/proc/${pid}/cmdline`, "latin1");
    return /--type=([a-z-]+)/.exec(cmd)?.[1] ?? "browser";
  } catch {
    return `pid ${pid}`;
  }
};

// The allocators worth naming: the top level, partition_alloc's partitions, V8's isolates and Oilpan's heaps.
const NAMED = /^(malloc|partition_alloc\/partitions\/[^/]+|v8\/[^/]+\/heap|v8\/[^/]+|blink_gc\/[^/]+|blob_storage|discardable|cc|gpu|skia|sqlite|leveldatabase|web_cache|font_caches|mojo|net|shared_memory|java_heap|tracing|sharedimagestub|canvas|media|indexeddb|site_storage|file_system|v8)$/;

/** One process's dump as a line: its resident size and the allocators over 1 MB, largest first. */
function lineOf(d, kinds) {
  const parts = Object.entries(d.allocators)
    .filter(([n, a]) => NAMED.test(n) && a.size >= 1e6)
    .sort((a, b) => b[1].size - a[1].size)
    .map(([n, a]) => `${n} ${MB(a.size)}${a.objects ? `/${MB(a.objects)}` : ""}${a.effective !== null && Math.abs(a.effective - a.size) > 1e6 ? ` (eff ${MB(a.effective)})` : ""}`);
  return `  ${kinds.get(d.pid) ?? d.pid} ${d.pid}: private footprint ${MB(d.footprint)}: ${parts.join(", ")}`;
}

async function readStream(cdp, handle) {
  let text = "";
  for (;;) {
    const r = await cdp.send("IO.read", { handle, size: 1 << 22 });
    text += r.base64Encoded ? Buffer.from(r.data, "base64").toString("utf8") : r.data;
    if (r.eof) break;
  }
  await cdp.send("IO.close", { handle });
  const parsed = JSON.parse(text);
  return Array.isArray(parsed) ? parsed : parsed.traceEvents;
}

/**
 * A tracing session of the browser taking memory dumps: `dump()` asks for
 * one now; `every(ms)` has the browser take them periodically. `end()`
 * returns the dumps as lines: each process of each dump (or, with `peak`,
 * only the dump whose renderers' private footprint was largest).
 */
export async function memoryInfra(browser, { every = 0 } = {}) {
  const cdp = await browser.newBrowserCDPSession();
  const triggers = every ? [{ mode: "detailed", periodicIntervalMs: every }] : [];
  await cdp.send("Tracing.start", {
    transferMode: "ReturnAsStream",
    traceConfig: { includedCategories: ["disabled-by-default-memory-infra"], excludedCategories: ["*"], memoryDumpConfig: { triggers } },
  });
  return {
    async dump() {
      const r = await cdp.send("Tracing.requestMemoryDump", { levelOfDetail: "detailed" });
      return r.success;
    },
    async end({ peak = false } = {}) {
      const complete = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
      await cdp.send("Tracing.end");
      const { stream } = await complete;
      const dumps = dumpsOf(await readStream(cdp, stream));
      await cdp.detach().catch(() => {});
      const kinds = new Map(dumps.map((d) => [d.pid, kindOf(d.pid)]));
      const byId = new Map();
      for (const d of dumps) byId.set(d.id, [...(byId.get(d.id) ?? []), d]);
      let chosen = [...byId.values()];
      const taken = chosen.length;
      if (peak && chosen.length) {
        const renderers = (ds) => ds.filter((d) => kinds.get(d.pid) === "renderer").reduce((a, d) => a + d.footprint, 0);
        chosen = [chosen.reduce((a, b) => (renderers(b) > renderers(a) ? b : a))];
      }
      return chosen.map((ds) => [`memory dump (${ds.length} processes${peak ? `, the largest of ${taken}` : ""}):`, ...ds.sort((a, b) => b.footprint - a.footprint).map((d) => lineOf(d, kinds))].join("\n")).join("\n");
    },
  };
}
