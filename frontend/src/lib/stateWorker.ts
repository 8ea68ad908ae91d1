// The worker that reads GET /api/state off the page's thread: the reply is
// split as its bytes arrive into its head and batches of whole payloads (a
// small first one, so rows show early), which the page hands to the parsers
// (stateParser.ts) that decode them, cut each payload to the keys the pages
// read and send the page the lighter form it holds (`listForm`). It also
// keeps the IndexedDB copy of the held keys (see cache.ts), written from what
// the parsers send it, from which the sample page reads a payload whole.
import { clearAll, forget, open, putMeta, putSamples, readMeta, readSample, readSamples, type CachedMeta, type FromCopier, type ToCopier } from "./cache";
import { pageBatch, SampleBatch, StateSplitter, ValueNumbers, type Refs } from "./stateStream";
import type { Link, Payload } from "./types";

export type ToWorker =
  | { type: "poll"; seq: number; url: string; heldProject: number | null }
  | { type: "cancel"; seq: number }
  | { type: "restore"; seq: number; project: number; skip: number[] | null }
  | { type: "persist"; meta: CachedMeta }
  | { type: "links"; seq: number; project: number; id: number }
  /** Whether the copy may be read back (the parsers read it, a share each). */
  | { type: "usable"; seq: number }
  | { type: "forget" }
  /** A parser's line for the copies of the batches it read. */
  | { type: "copier"; port: MessagePort };

export type FromWorker =
  | { seq: number; type: "reply"; status: number; text: string }
  | { seq: number; type: "head"; head: Record<string, unknown> }
  | { seq: number; type: "samples"; batch: Payload[]; refs: Refs[]; values: unknown[] }
  | { seq: number; type: "bytes"; n: number; bytes: Uint8Array }
  | { seq: number; type: "end"; batches?: number }
  /** The worker numbers values afresh: the page's table of them goes. */
  | { seq: 0; type: "reset" }
  | { seq: number; type: "error"; message: string; offline: boolean }
  | { seq: number; type: "restored"; meta: CachedMeta | null }
  | { seq: number; type: "links"; links: Link[] | null }
  | { seq: number; type: "usable"; usable: boolean };

// A restore answers "restored" (the metadata, or null when there is no
// usable copy) first, then the samples in batches, then "end". One that
// continues what the page read itself (`skip`, the samples it read)
// answers only the others, then "end".

const FIRST_BATCH = 100;
const BATCH = 2000;
const BATCH_BYTES = 2 * 1024 * 1024;
const FLUSH_MS = 250;
// A batch is sent once it passes BATCH_BYTES: its buffer holds one more sample of common size.
const SAMPLE_ROOM = 64 * 1024;

const post = (m: FromWorker, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(m, transfer);
// One numbering while restores run, as the page keeps one table of values:
// every batch of samples goes out through `postSamples`, in order. Once no
// restore runs, both start afresh (`reset`, after the last one's end), so a
// year's table is not kept for the page's life.
let numbers = new ValueNumbers();
let restoring = 0;
function postSamples(seq: number, batch: Payload[]): void {
  post({ seq, type: "samples", ...pageBatch(numbers, batch) });
}
const cancelled = new Set<number>();
// Once a write of the copy fails, its samples may lack some the page holds:
// the copy loses its cursor and stays without one until a replacing reply
// rewrites it whole.
let broken = false;
// A reply the page holds was read while the copy could not be opened (a tab
// of an earlier build held it at its older version): the copy is behind the
// page, so it is neither read nor given a cursor, and the first poll once it
// can be opened asks for everything, which rewrites it whole.
let missed = false;
// The copy's writes of the last reply; its metadata is written after them.
let writes: Promise<void> = Promise.resolve();

// IndexedDB may be missing or refuse (private windows, or an older version
// held open by another tab): the copy is then simply not kept, and nothing
// else changes.
async function cacheDb(): Promise<IDBDatabase | null> {
  try {
    return await open();
  } catch {
    return null;
  }
}

/** The copy when it may be read or given a cursor: in step with what the page holds. */
async function soundDb(): Promise<IDBDatabase | null> {
  const db = await cacheDb();
  return db && !broken && !missed ? db : null;
}

/** `url` without the cursor it sends back: the server answers everything. */
function everything(url: string): string {
  const u = new URL(url, self.location.href);
  u.searchParams.delete("cursor");
  return u.pathname + u.search;
}

// The copies of each poll's batches as the parsers report them written; a
// poll that ended or was called off takes no more.
const copying = new Map<number, { take(ok: boolean): void; end(): void }>();
const copiers: MessagePort[] = [];
// The word each poll still copying was given, for a parser started after it was said.
const told = new Map<number, ToCopier>();
// Batch buffers the parsers are done with, for later batches.
const spares: ArrayBuffer[] = [];
const MAX_SPARES = 8;
const tellCopiers = (m: ToCopier) => {
  if (copying.has(m.seq)) told.set(m.seq, m);
  copiers.forEach((c) => c.postMessage(m));
};

async function poll(seq: number, url: string, heldProject: number | null): Promise<void> {
  // Opened while the server prepares its reply, not after.
  const opening = cacheDb();
  // Settled already when missed: refused at once while blocked, or open.
  if (missed && (await opening)) url = everything(url);
  let r: Response;
  try {
    r = await fetch(url, { credentials: "same-origin", headers: { Accept: "application/json" } });
  } catch {
    post({ seq, type: "error", message: "无法连接服务", offline: true });
    return;
  }
  if (r.status !== 200 || !r.body) {
    post({ seq, type: "reply", status: r.status, text: await r.text() });
    return;
  }
  // The reply is read while the database opens (a fresh profile's first
  // open can take seconds on a busy machine): only the copy's writes, and
  // the word that lets the parsers write, wait for it.
  let db: IDBDatabase | null = null;
  const opened = opening.then((d) => void (db = d));
  const batch = new SampleBatch();
  let sent = 0;
  let copied = 0;
  let ended = -1;
  let allCopied = () => {};
  const copies = new Promise<void>((resolve) => (allCopied = resolve));
  let headSent = false;
  let cacheProject: number | null = null;
  // After the previous reply's writes: a replacing reply's clearing must not
  // overtake them.
  let caching: Promise<void> = writes.catch(() => {}).then(() => opened);
  // Cache writes are queued one after another; a failed one stops the copy
  // for this reply (the next replacing reply starts it afresh).
  const queue = (fn: (db: IDBDatabase) => Promise<void>) => {
    if (cacheProject === null || broken) return;
    caching = caching.then(() => (broken || !db ? undefined : fn(db))).catch(() => {
      broken = true;
      return db ? clearAll(db).catch(() => {}) : undefined;
    });
  };
  // Called off once ended: the copies still to come are not waited for.
  const end = () => {
    copying.delete(seq);
    told.delete(seq);
    allCopied();
  };
  copying.set(seq, {
    take: (ok) => {
      if (!ok && !broken) {
        broken = true;
        caching = caching.then(() => (db ? clearAll(db) : undefined)).catch(() => {});
      }
      if (++copied === ended) end();
    },
    end,
  });
  // The batches go to the page as bytes, which the parsers read: this thread
  // only splits the reply, so that decoding and parsing run on several.
  let flushed = 0;
  const flush = () => {
    if (!batch.count) return;
    flushed = Date.now();
    const bytes = batch.take(spares.pop(), BATCH_BYTES + SAMPLE_ROOM);
    post({ seq, type: "bytes", n: sent++, bytes }, [bytes.buffer]);
  };
  const sendHead = (head: Record<string, unknown>) => {
    headSent = true;
    const p = typeof head.project === "number" ? head.project : null;
    const incremental = head.delta === true && p === heldProject;
    cacheProject = p;
    if (!incremental) {
      broken = false;
      queue((d) => clearAll(d));
    }
    const removed = Array.isArray(head.removed) ? (head.removed as number[]) : [];
    if (removed.length) queue((d) => putSamples(d, p!, [], removed));
    if (p !== null && !broken) {
      caching = caching.then(() => {
        if (!db) missed = true;
        else if (!incremental) missed = false;
        tellCopiers({ type: "go", seq, project: broken || missed || !db ? null : p, fresh: !incremental });
      });
    } else tellCopiers({ type: "go", seq, project: null });
    post({ seq, type: "head", head });
  };
  const splitter = new StateSplitter((bytes, from, to) => {
    if (!headSent) sendHead(splitter.headDocument() as Record<string, unknown>);
    batch.add(bytes, from, to);
    if (batch.count >= (sent ? BATCH : FIRST_BATCH) || batch.bytes >= BATCH_BYTES) flush();
  });
  const reader = r.body.getReader();
  try {
    for (;;) {
      if (cancelled.has(seq)) {
        await reader.cancel();
        cancelled.delete(seq);
        end();
        return;
      }
      const { value, done } = await reader.read();
      if (done) break;
      splitter.push(value);
      // A slow reply still shows its progress; a fast one goes in full batches
      // (a batch a chunk costs a buffer and a parse a chunk).
      if (headSent && Date.now() - flushed >= FLUSH_MS) flush();
    }
    if (!splitter.complete) throw new Error("incomplete");
    if (!headSent) sendHead(splitter.headDocument() as Record<string, unknown>);
    flush();
    ended = sent;
    if (copied === ended) end();
    // The page need not wait for the copy: the cursor it sends back to be
    // kept is written only once these writes are done.
    writes = copies.then(() => caching);
    post({ seq, type: "end", batches: sent });
  } catch (e) {
    end();
    post({ seq, type: "error", message: e instanceof SyntaxError || (e as Error)?.message === "incomplete" ? "服务返回的状态不完整" : "无法连接服务", offline: !(e instanceof SyntaxError) });
  }
}

async function restore(seq: number, p: number, skip: number[] | null): Promise<void> {
  restoring++;
  try {
    await restoreFrom(seq, p, skip);
  } finally {
    if (--restoring === 0) {
      numbers = new ValueNumbers();
      post({ seq: 0, type: "reset" });
    }
  }
}

async function restoreFrom(seq: number, p: number, skip: number[] | null): Promise<void> {
  const db = await soundDb();
  let meta: CachedMeta | null = null;
  if (skip === null) {
    try {
      if (db) meta = await readMeta(db, p);
    } catch {
      meta = null;
    }
    post({ seq, type: "restored", meta });
  }
  try {
    // The page read the copy's start: without a sound copy here, what it read cannot be completed.
    if (skip !== null && !db) throw new Error("no copy");
    if (db && (meta || skip !== null)) await readSamples(db, p, skip ?? [], (b) => postSamples(seq, b));
    post({ seq, type: "end" });
  } catch {
    post({ seq, type: "error", message: "本机缓存无法读取", offline: false });
  }
}

// The links of one sample as the copy keeps them (address and title too), or
// null when the copy does not hold it.
async function links(seq: number, p: number, id: number): Promise<void> {
  let found: Link[] | null = null;
  try {
    const db = await soundDb();
    const s = db ? await readSample(db, p, id) : null;
    if (s && Array.isArray(s.links)) found = s.links;
  } catch {
    found = null;
  }
  post({ seq, type: "links", links: found });
}

self.onmessage = (ev: MessageEvent<ToWorker>) => {
  const m = ev.data;
  if (m.type === "poll") void poll(m.seq, m.url, m.heldProject);
  else if (m.type === "cancel") {
    cancelled.add(m.seq);
    copying.get(m.seq)?.end();
  }
  else if (m.type === "restore") void restore(m.seq, m.project, m.skip);
  else if (m.type === "links") void links(m.seq, m.project, m.id);
  // A copy whose write failed in this page's life may lack samples the page held.
  else if (m.type === "usable") void soundDb().then((db) => post({ seq: m.seq, type: "usable", usable: !!db }));
  else if (m.type === "persist") {
    void (async () => {
      await writes.catch(() => {});
      const db = await soundDb();
      if (db) await putMeta(db, m.meta).catch(() => {});
    })();
  }
  else if (m.type === "forget") void forget().catch(() => {});
  else if (m.type === "copier") {
    const port = m.port;
    copiers.push(port);
    for (const word of told.values()) port.postMessage(word);
    port.onmessage = (e: MessageEvent<FromCopier>) => {
      const c = e.data;
      if ("spare" in c) {
        if (spares.length < MAX_SPARES && c.spare instanceof ArrayBuffer) spares.push(c.spare);
      } else if ("gone" in c) {
        const at = copiers.indexOf(port);
        if (at >= 0) copiers.splice(at, 1);
        port.close();
      } else copying.get(c.seq)?.take(c.ok === true);
    };
  }
};
