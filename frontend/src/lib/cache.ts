// The browser's copy of the held workspace in IndexedDB, so that a reload
// shows the rows at once and polls a delta instead of the whole document.
// One record of metadata per project (cursor, jobs, connections, the full
// document's lists, the number of samples) and the projected payloads as
// JSON text kept as its UTF-8 bytes, in pieces: the samples whose ids share a run of `RUN` ids
// (`runOf`), keyed by [project, -run, n]. Each record costs the browser a
// fixed share of a write whatever its size, which a year's samples one a
// record paid 300,000 times: a piece holds up to `RUN`. A replacing reply
// writes each batch's pieces as they come (n the batch's number, so two
// batches never write one key); a delta rewrites the runs it touches as one
// piece (n 0). A sample is found by its run, its run's pieces read in key
// order, a later one's text of an id replacing an earlier's.
// The samples table shows the newest by time first, and
// ids do not follow time (later rounds, retries, pasted answers), so the
// metadata names the samples at the top of that order: a reload reads and
// shows them first, then the rest in the order of the keys. (An index on
// the order would make every write of a cold load dearer, and the load
// slower.) Every transaction spans both stores, so IndexedDB runs them in
// the order they were opened: a cursor is never written before the samples
// it covers.
// A replacing reply deletes the metadata first: a copy interrupted while it
// is rewritten has no cursor, and the next load starts afresh.
import { newerThan as before } from "./filters";
import type { Payload } from "./types";

const DB = "zelkor-workspace";
// 3: the metadata names the newest samples (an older copy is dropped, and the next load starts afresh).
// 4: the position keeps its brand ranking and the display names of its first choice.
// 5: a sample is kept as the JSON text of its held keys: a text is written
//    for a fraction of what an object costs, which a year's cold load felt.
// 6: the samples of a run of ids are kept together, a piece a record.
// 7: a piece is kept as the UTF-8 bytes of its text: a text with any Chinese
//    in it is kept by the browser at two bytes a character, near twice the
//    bytes to copy and write, and a piece would pass the size it keeps apart as a file.
const VERSION = 7;
const SAMPLES = "samples";
const META = "meta";

/** The first page a reload shows: small, so rows show at once. */
export const FIRST_PAGE = 100;
/** How many ids a run spans: a piece of a year's samples (some 30 KB) stays well under the size the browser keeps apart as a file (64 KiB). */
export const RUN = 16;
// Each page is one task on the page's thread: short enough to leave it free between them.
const RESTORE_PAGE = 2000 / RUN;

/**
 * The ids of the first `n` of `samples` in the table's default order, in
 * that order. A bounded heap whose root is the last one kept, so the work
 * stays n·log(k) however the ids run against time.
 */
export function newestIds(samples: Iterable<Payload>, n = FIRST_PAGE): number[] {
  const heap: Payload[] = [];
  const swap = (i: number, j: number) => ([heap[i], heap[j]] = [heap[j], heap[i]]);
  const down = (i: number) => {
    for (;;) {
      const l = 2 * i + 1;
      const r = l + 1;
      let last = i;
      if (l < heap.length && before(heap[last], heap[l])) last = l;
      if (r < heap.length && before(heap[last], heap[r])) last = r;
      if (last === i) return;
      swap(i, last);
      i = last;
    }
  };
  for (const s of samples) {
    if (heap.length < n) {
      heap.push(s);
      for (let i = heap.length - 1; i > 0 && before(heap[(i - 1) >> 1], heap[i]); i = (i - 1) >> 1) swap(i, (i - 1) >> 1);
    } else if (n > 0 && before(s, heap[0])) {
      heap[0] = s;
      down(0);
    }
  }
  return heap.sort((a, b) => (before(a, b) ? -1 : 1)).map((s) => s.id);
}

export interface CachedMeta {
  project: number;
  cursor: string;
  jobs: unknown[];
  accounts: unknown[];
  judgePending: number;
  credentialsError: string;
  full: Record<string, unknown>;
  /** The number of samples the copy holds with this cursor. */
  count?: number;
  /** The ids of its first `FIRST_PAGE` samples in the table's default order (`newestIds`). */
  first?: number[];
}

function request<T>(r: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

function done(t: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    t.oncomplete = () => resolve();
    t.onerror = () => reject(t.error);
    t.onabort = () => reject(t.error ?? new Error("aborted"));
  });
}

let opening: Promise<IDBDatabase> | null = null;

/** The refusal of an open that would wait for a tab holding an older version of the copy. */
export class CopyBlocked extends Error {
  constructor() {
    super("an older copy is open in another tab");
  }
}

// The browser runs the opens of one database in the order they were asked
// for, across tabs and workers: an open asked for after a blocked one waits
// behind it, as long, and is never told. So whoever is blocked says so on
// this line (the page, its stream worker, its parsers and other tabs of this
// build each hear it), at once and to every later ask, and an open still
// waiting there is refused too.
const LINE = "zelkor-workspace-copy";
let line: BroadcastChannel | null = null;
/** This context's open is blocked, and not yet done. */
let blockedHere = false;
/** Refuses this context's open while it waits (null once it is done or refused). */
let refuseWaiting: (() => void) | null = null;

function heard(): BroadcastChannel | null {
  if (!line && typeof BroadcastChannel !== "undefined") {
    const l = (line = new BroadcastChannel(LINE));
    l.onmessage = (e: MessageEvent) => {
      if (e.data === "ask" && blockedHere) l.postMessage("blocked");
      else if (e.data === "blocked") refuseWaiting?.();
    };
  }
  return line;
}

/**
 * The database, or a rejection where the browser offers none (private modes,
 * tests) or where another tab holds an older version of it open: a new
 * version waits for every connection to the old one to close, and a tab
 * still running an earlier build never closes its own, so the page goes on
 * without the copy rather than wait for that tab (`CopyBlocked`), and takes
 * the database once that tab lets go. An open that would wait behind one
 * blocked elsewhere is refused the same way. A connection closes as soon as
 * a tab wants a newer version.
 */
export function open(): Promise<IDBDatabase> {
  if (!opening) {
    let blocked = false;
    const made = (opening = new Promise<IDBDatabase>((resolve, reject) => {
      if (typeof indexedDB === "undefined") return reject(new Error("no IndexedDB"));
      const said = heard();
      const refuse = () => {
        if (refuseWaiting === refuse) refuseWaiting = null;
        if (blocked) return;
        blocked = true;
        reject(new CopyBlocked());
      };
      const ended = () => {
        if (refuseWaiting === refuse) refuseWaiting = null;
        blockedHere = false;
      };
      const r = indexedDB.open(DB, VERSION);
      refuseWaiting = refuse;
      r.onupgradeneeded = () => {
        const db = r.result;
        for (const name of [SAMPLES, META]) if (db.objectStoreNames.contains(name)) db.deleteObjectStore(name);
        db.createObjectStore(SAMPLES);
        db.createObjectStore(META);
      };
      r.onblocked = () => {
        blockedHere = true;
        said?.postMessage("blocked");
        refuse();
      };
      r.onsuccess = () => {
        ended();
        const db = r.result;
        db.onversionchange = () => {
          db.close();
          opening = null;
        };
        // The other tab let go: calls from now on take it (until then they were refused without asking again).
        if (blocked) opening = Promise.resolve(db);
        resolve(db);
      };
      r.onerror = () => {
        ended();
        if (blocked && opening === made) opening = null;
        reject(r.error);
      };
      // A context blocked before this open was asked for answers this.
      said?.postMessage("ask");
    }));
    made.catch(() => {
      if (!blocked && opening === made) opening = null;
    });
  }
  return opening;
}

/** Forgets everything held, for every project: the start of a replacing reply. */
export async function clearAll(db: IDBDatabase): Promise<void> {
  const t = db.transaction([SAMPLES, META], "readwrite");
  t.objectStore(META).clear();
  t.objectStore(SAMPLES).clear();
  await done(t);
}

/** A sample as the copy keeps it: its id and the JSON text of its held keys. */
export type CopyRecord = [id: number, text: string];

export function copyRecord(p: Payload): CopyRecord {
  return [p.id, JSON.stringify(p)];
}

/**
 * The line between the stream worker and a parser. The parsers write the copy of
 * the batches they read themselves, once the stream worker says where (`go`, after
 * the writes that must come first: a replacing reply's clearing, the
 * previous reply's writes; project null: the copy is not kept; `fresh`: the
 * copy was cleared for this reply, so each batch writes pieces of its own),
 * and say when each batch is written (`ok` false: it is not, the copy lacks
 * it). A parser that ends says so (`gone`), so that it is told no more.
 */
export type ToCopier = { type: "go"; seq: number; project: number | null; fresh?: boolean };
export type FromCopier = { seq: number; ok: boolean } | { spare: ArrayBuffer } | { gone: true };

/** How long a poll's copies are followed after a later poll's were told where to go. */
const KEPT_POLLS = 4;
/** Writes a parser has in flight at most (a batch each). */
const WRITES = 3;
// A copy write not done by then is taken as failed, and the copy takes no
// more: the parsers wait for the copy's room, and a browser store that never
// answers must not hold the reading back with it.
export const COPY_PATIENCE_MS = 20000;

/**
 * The copies of each poll's batches: held until the stream worker says
 * where they go, then each written in a transaction of its own (IndexedDB
 * runs them in the order they were opened), a few at once, each reported
 * once written (or not). A write does not wait for the one before to be
 * reported, only for room among the few: a report is a task behind every
 * batch the parser has been given, and the copy would otherwise be written
 * only once the reply is read; while writes queue (`behind`) the parser
 * takes no more batches, so that neither it nor the browser holds a year's
 * copy waiting to be written. A poll never told is given up once a later one is.
 */
export class Copies {
  private polls = new Map<number, { project: number | null | undefined; fresh: boolean; held: [number, CopyRecord[]][] }>();
  private writing = 0;
  /** Writes waiting for one in flight to end: past `WRITES`, the browser holds what it has not written yet. */
  private queued: [seq: number, project: number, n: number | null, records: CopyRecord[]][] = [];
  private quiet: (() => void)[] = [];

  /** A write did not end in time: the copy takes no more. */
  private stuck = false;

  /**
   * `write` puts the records of batch `n` of a fresh copy (n null: records
   * that change a copy); `room` is called once writes no longer queue;
   * `patience`: how long a write may take before it counts as failed.
   */
  constructor(private write: (project: number, records: CopyRecord[], n: number | null) => Promise<void>, private report: (m: { seq: number; ok: boolean }) => void,
    private room: () => void = () => {}, private patience = COPY_PATIENCE_MS) {}

  /** Whether writes queue behind the ones in flight: the batches to parse should wait. */
  get behind(): boolean {
    return this.queued.length > 0;
  }

  /** The copy of batch `n` of poll `seq` (null: the batch could not be read, nothing to keep). */
  batch(seq: number, n: number, records: CopyRecord[] | null): void {
    if (records === null) return this.report({ seq, ok: true });
    const poll = this.polls.get(seq) ?? (this.newest !== null && seq < this.newest - KEPT_POLLS ? null : this.open(seq));
    if (!poll) return this.report({ seq, ok: false });
    if (poll.project === undefined) poll.held.push([n, records]);
    else this.put(seq, poll.project, poll.fresh ? n : null, records);
  }

  /** Where poll `seq`'s copies go. */
  go(m: ToCopier): void {
    const poll = this.polls.get(m.seq) ?? this.open(m.seq);
    if (poll.project !== undefined) return;
    poll.project = m.project;
    poll.fresh = m.fresh === true;
    for (const [n, records] of poll.held) this.put(m.seq, m.project, poll.fresh ? n : null, records);
    poll.held = [];
    this.newest = Math.max(this.newest ?? m.seq, m.seq);
    for (const [seq, p] of this.polls) {
      if (seq >= this.newest - KEPT_POLLS) continue;
      for (const _ of p.held) this.report({ seq, ok: false });
      this.polls.delete(seq);
    }
    this.settle();
  }

  /** Resolves once no batch waits to be written and every write has been reported. */
  idle(): Promise<void> {
    return new Promise((resolve) => {
      this.quiet.push(resolve);
      this.settle();
    });
  }

  private newest: number | null = null;

  private open(seq: number) {
    const poll = { project: undefined as number | null | undefined, fresh: false, held: [] as [number, CopyRecord[]][] };
    this.polls.set(seq, poll);
    return poll;
  }

  private put(seq: number, project: number | null, n: number | null, records: CopyRecord[]): void {
    if (project === null) return this.report({ seq, ok: true });
    if (this.stuck) return this.report({ seq, ok: false });
    if (this.writing >= WRITES) {
      this.queued.push([seq, project, n, records]);
      return;
    }
    this.writing++;
    let written: Promise<void>;
    try {
      written = this.write(project, records, n);
    } catch (e) {
      written = Promise.reject(e);
    }
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<void>((_, reject) => {
      timer = setTimeout(() => {
        this.stuck = true;
        reject(new Error("the copy's write did not end"));
      }, this.patience);
    });
    void Promise.race([written, late]).then(() => this.report({ seq, ok: true }), () => this.report({ seq, ok: false })).finally(() => {
      clearTimeout(timer);
      this.writing--;
      const next = this.queued.shift();
      if (next) {
        this.put(...next);
        // A stuck copy reports the rest failed at once.
        while (this.stuck && this.queued.length) this.put(...this.queued.shift()!);
        if (!this.queued.length) this.room();
      }
      this.settle();
    });
  }

  private settle(): void {
    if (this.writing || this.queued.length || [...this.polls.values()].some((p) => p.held.length)) return;
    const waiting = this.quiet;
    this.quiet = [];
    waiting.forEach((r) => r());
  }
}

/** The run of ids sample `id` is kept in. */
export function runOf(id: number): number {
  return Math.floor(id / RUN);
}

/**
 * The records of one batch as pieces, a piece per run (in the order each
 * run was first met), each the JSON text of a list of samples.
 */
export function pieces(records: CopyRecord[]): [run: number, text: string][] {
  const runs = new Map<number, string[]>();
  for (const [id, text] of records) {
    const r = runOf(id);
    const texts = runs.get(r);
    if (texts) texts.push(text);
    else runs.set(r, [text]);
  }
  return [...runs].map(([r, texts]) => [r, `[${texts.join(",")}]`]);
}

const utf8 = new TextEncoder();
// A piece whose bytes are not UTF-8 was not written by this page: the copy is refused, not read with replacements.
const fromUtf8 = new TextDecoder("utf-8", { fatal: true });

/** A piece's text as the copy keeps it: its UTF-8 bytes. */
export function pieceValue(text: string): Uint8Array {
  return utf8.encode(text);
}

// The samples of one piece read back (its bytes, or a text); a record of another form holds none.
function samplesOf(v: unknown): Payload[] {
  const text = typeof v === "string" ? v : ArrayBuffer.isView(v) || v instanceof ArrayBuffer ? fromUtf8.decode(v) : null;
  if (text === null) return [];
  const list: unknown = JSON.parse(text);
  return Array.isArray(list) ? list.filter((p): p is Payload => !!p && typeof p === "object" && Number.isFinite((p as Payload).id)) : [];
}

/**
 * The samples of one run's pieces (read in key order) as one piece after
 * `changed` (id and text) are put and `removed` dropped: the text of the
 * last piece to hold an id stands. Null once no sample is left.
 */
export function mergedRun(held: unknown[], changed: CopyRecord[], removed: Iterable<number>): string | null {
  const texts = new Map<number, string>();
  for (const v of held) for (const p of samplesOf(v)) texts.set(p.id, JSON.stringify(p));
  for (const [id, text] of changed) texts.set(id, text);
  for (const id of removed) texts.delete(id);
  return texts.size ? `[${[...texts.values()].join(",")}]` : null;
}

const runRange = (project: number, run: number) => IDBKeyRange.bound([project, -run], [project, -run, Infinity]);

/**
 * Writes the pieces of batch `n` of a replacing reply (the copy was cleared
 * for it, and no other batch writes the key [project, -run, n]).
 */
export function putBatch(db: IDBDatabase, project: number, n: number, samples: CopyRecord[]): Promise<void> {
  const t = db.transaction([SAMPLES, META], "readwrite");
  const store = t.objectStore(SAMPLES);
  for (const [run, text] of pieces(samples)) store.put(pieceValue(text), [project, -run, n]);
  // Not an async function: its frame would keep the batch's texts until the write is done.
  return done(t);
}

/**
 * Stores changed samples and forgets removed ones of `project`: each run
 * touched is read and written again as one piece, in one transaction, so a
 * copy never holds half a change.
 */
export async function putSamples(db: IDBDatabase, project: number, samples: CopyRecord[], removed: number[] = []): Promise<void> {
  const runs = new Map<number, { changed: CopyRecord[]; removed: number[] }>();
  const touch = (id: number) => {
    const r = runOf(id);
    let x = runs.get(r);
    if (!x) runs.set(r, (x = { changed: [], removed: [] }));
    return x;
  };
  for (const id of removed) if (typeof id === "number" && Number.isFinite(id)) touch(id).removed.push(id);
  for (const rec of samples) touch(rec[0]).changed.push(rec);
  const t = db.transaction([SAMPLES, META], "readwrite");
  const store = t.objectStore(SAMPLES);
  const finished = done(t);
  // Each run is read and written within the transaction's own callbacks.
  for (const [run, change] of runs) {
    const range = runRange(project, run);
    const read = store.getAll(range);
    read.onsuccess = () => {
      const merged = mergedRun(read.result, change.changed, change.removed);
      store.delete(range);
      if (merged !== null) store.put(pieceValue(merged), [project, -run, 0]);
    };
  }
  await finished;
}

export async function putMeta(db: IDBDatabase, meta: CachedMeta): Promise<void> {
  const t = db.transaction([SAMPLES, META], "readwrite");
  t.objectStore(META).put(meta, meta.project);
  await done(t);
}

export async function readMeta(db: IDBDatabase, project: number): Promise<CachedMeta | null> {
  const t = db.transaction([SAMPLES, META], "readonly");
  const m = (await request(t.objectStore(META).get(project))) as CachedMeta | undefined;
  return m && typeof m.cursor === "string" && m.cursor ? m : null;
}

// The samples of `ids` found in the runs' pieces, by id (the last piece's text of an id stands).
async function readRuns(db: IDBDatabase, project: number, ids: number[]): Promise<Map<number, Payload>> {
  const t = db.transaction([SAMPLES, META], "readonly");
  const store = t.objectStore(SAMPLES);
  const wanted = new Set(ids);
  const runs = [...new Set(ids.map(runOf))];
  const found = new Map<number, Payload>();
  for (const held of await Promise.all(runs.map((r) => request(store.getAll(runRange(project, r)))))) {
    for (const v of held) for (const p of samplesOf(v)) if (wanted.has(p.id)) found.set(p.id, p);
  }
  return found;
}

/** The sample `id` of `project` as the copy keeps it, or null. */
export async function readSample(db: IDBDatabase, project: number, id: number): Promise<Payload | null> {
  return (await readRuns(db, project, [id])).get(id) ?? null;
}

/** The samples `ids` of `project` that the copy holds, in that order. */
export async function readSome(db: IDBDatabase, project: number, ids: number[]): Promise<Payload[]> {
  const found = await readRuns(db, project, ids.filter((id) => typeof id === "number" && Number.isFinite(id)));
  return ids.map((id) => found.get(id)).filter((s): s is Payload => !!s);
}

// One page of the pieces of `project` within `part` (see `parts`), highest
// run first: the `size` after the key `after` (from the part's start when
// null), with the last key read. A page's getAll is far faster than a cursor
// step per record.
async function readPage(db: IDBDatabase, project: number, part: Part, after: IDBValidKey | null, size: number): Promise<{ pieces: unknown[]; last: IDBValidKey | null }> {
  const [from, to] = part;
  const range = IDBKeyRange.bound(after ?? [project, from], [project, to], after !== null, to !== Infinity);
  const t = db.transaction([SAMPLES, META], "readonly");
  const store = t.objectStore(SAMPLES);
  const [found, keys] = await Promise.all([request(store.getAll(range, size)), request(store.getAllKeys(range, size))]);
  return { pieces: found, last: keys.length ? keys[keys.length - 1] : null };
}

/**
 * A share of a project's pieces by the second element of their keys (the
 * run, negated): from `from` up to but not including `to` (Infinity: to the
 * end). A run lies wholly in one share, so its later piece of an id is still
 * read after the earlier one.
 */
export type Part = [from: number, to: number];
const WHOLE: Part = [-Infinity, Infinity];

/**
 * The pieces of `project` cut into at most `n` shares of about as many runs
 * each, which together hold every key, also one written after the cut.
 */
export async function parts(db: IDBDatabase, project: number, n: number): Promise<Part[]> {
  const range = IDBKeyRange.bound([project, -Infinity], [project, Infinity]);
  const t = db.transaction([SAMPLES], "readonly");
  const store = t.objectStore(SAMPLES);
  const [first, last] = await Promise.all([request(store.getKey(range)), request(store.openKeyCursor(range, "prev"))]);
  const end = last?.key;
  return shares(Array.isArray(first) ? Number(first[1]) : NaN, Array.isArray(end) ? Number(end[1]) : NaN, n);
}

/**
 * At most `n` shares of the runs from `lo` to `hi` (the second elements of
 * the first and last keys), of about as many runs each; the first starts
 * before any key and the last ends after every key.
 */
export function shares(lo: number, hi: number, n: number): Part[] {
  if (!Number.isFinite(lo) || !Number.isFinite(hi) || n <= 1 || hi <= lo) return [WHOLE];
  const cuts: number[] = [];
  for (let k = 1; k < n; k++) {
    const at = Math.floor(lo + ((hi - lo + 1) * k) / n);
    if (at > (cuts.length ? cuts[cuts.length - 1] : lo)) cuts.push(at);
  }
  return [-Infinity, ...cuts].map((from, i) => [from, i < cuts.length ? cuts[i] : Infinity]);
}

/**
 * Reads the samples of `project` in `part` (all of them by default) but
 * those of `skip` (the ones a reload has shown already), highest run first,
 * handing them over a page at a time (one transaction each, so the caller
 * may render between pages), in key order: a later piece's text of an id
 * comes after an earlier one's.
 */
export async function readSamples(db: IDBDatabase, project: number, skip: number[], onBatch: (b: Payload[]) => void, part: Part = WHOLE): Promise<void> {
  const shown = new Set(skip);
  let after: IDBValidKey | null = null;
  for (;;) {
    const page = await readPage(db, project, part, after, RESTORE_PAGE);
    const batch: Payload[] = [];
    for (const v of page.pieces) for (const p of samplesOf(v)) if (!shown.has(p.id)) batch.push(p);
    if (batch.length) onBatch(batch);
    if (page.pieces.length < RESTORE_PAGE || page.last === null) return;
    after = page.last;
  }
}

/** Forgets the copy (signing out). */
export async function forget(): Promise<void> {
  const db = await open();
  await clearAll(db);
}

