// The browser's copy of the held workspace in IndexedDB, so that a reload
// shows the rows at once and polls a delta instead of the whole document.
// One record of metadata per project (cursor, jobs, connections, the full
// document's lists, the number of samples) and the projected payloads, as JSON text, keyed
// by [project, -id]. The samples table shows the newest by time first, and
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
const VERSION = 5;
const SAMPLES = "samples";
const META = "meta";

/** The first page a reload shows: small, so rows show at once. */
export const FIRST_PAGE = 100;
// Each page is one task on the page's thread: short enough to leave it free between them.
const RESTORE_PAGE = 2000;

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

/** The database, or a rejection where the browser offers none (private modes, tests). */
export function open(): Promise<IDBDatabase> {
  if (!opening) {
    opening = new Promise<IDBDatabase>((resolve, reject) => {
      if (typeof indexedDB === "undefined") return reject(new Error("no IndexedDB"));
      const r = indexedDB.open(DB, VERSION);
      r.onupgradeneeded = () => {
        const db = r.result;
        for (const name of [SAMPLES, META]) if (db.objectStoreNames.contains(name)) db.deleteObjectStore(name);
        db.createObjectStore(SAMPLES);
        db.createObjectStore(META);
      };
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
    opening.catch(() => (opening = null));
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
 * previous reply's writes; project null: the copy is not kept), and say
 * when each batch is written (`ok` false: it is not, the copy lacks it).
 */
export type ToCopier = { type: "go"; seq: number; project: number | null };
export type FromCopier = { seq: number; ok: boolean } | { spare: ArrayBuffer };

/** How long a poll's copies are followed after a later poll's were told where to go. */
const KEPT_POLLS = 4;

/**
 * The copies of each poll's batches: held until the stream worker says
 * where they go, then written one transaction after another, each reported
 * once written (or not). A poll never told is given up once a later one is.
 */
export class Copies {
  private polls = new Map<number, { project: number | null | undefined; held: CopyRecord[][] }>();
  private chain: Promise<void> = Promise.resolve();

  constructor(private write: (project: number, records: CopyRecord[]) => Promise<void>, private report: (m: { seq: number; ok: boolean }) => void) {}

  /** The copy of one batch of poll `seq` (null: the batch could not be read, nothing to keep). */
  batch(seq: number, records: CopyRecord[] | null): void {
    if (records === null) return this.report({ seq, ok: true });
    const poll = this.polls.get(seq) ?? (this.newest !== null && seq < this.newest - KEPT_POLLS ? null : this.open(seq));
    if (!poll) return this.report({ seq, ok: false });
    if (poll.project === undefined) poll.held.push(records);
    else this.put(seq, poll.project, records);
  }

  /** Where poll `seq`'s copies go. */
  go(m: ToCopier): void {
    const poll = this.polls.get(m.seq) ?? this.open(m.seq);
    if (poll.project !== undefined) return;
    poll.project = m.project;
    for (const records of poll.held) this.put(m.seq, m.project, records);
    poll.held = [];
    this.newest = Math.max(this.newest ?? m.seq, m.seq);
    for (const [seq, p] of this.polls) {
      if (seq >= this.newest - KEPT_POLLS) continue;
      for (const _ of p.held) this.report({ seq, ok: false });
      this.polls.delete(seq);
    }
  }

  private newest: number | null = null;

  private open(seq: number) {
    const poll = { project: undefined as number | null | undefined, held: [] as CopyRecord[][] };
    this.polls.set(seq, poll);
    return poll;
  }

  private put(seq: number, project: number | null, records: CopyRecord[]): void {
    if (project === null) return this.report({ seq, ok: true });
    this.chain = this.chain.then(() => this.write(project, records)).then(() => this.report({ seq, ok: true }), () => this.report({ seq, ok: false }));
  }
}

// What the copy holds under a key, read back; a record of another form is none.
function held(v: unknown): Payload | undefined {
  return typeof v === "string" ? (JSON.parse(v) as Payload) : undefined;
}

/** Stores changed samples and forgets removed ones of `project`. */
export async function putSamples(db: IDBDatabase, project: number, samples: CopyRecord[], removed: number[] = []): Promise<void> {
  const t = db.transaction([SAMPLES, META], "readwrite");
  const store = t.objectStore(SAMPLES);
  for (const id of removed) if (typeof id === "number") store.delete([project, -id]);
  for (const [id, text] of samples) store.put(text, [project, -id]);
  await done(t);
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

/** The sample `id` of `project` as the copy keeps it, or null. */
export async function readSample(db: IDBDatabase, project: number, id: number): Promise<Payload | null> {
  const t = db.transaction([SAMPLES, META], "readonly");
  return held(await request(t.objectStore(SAMPLES).get([project, -id]))) ?? null;
}

/** The samples `ids` of `project` that the copy holds, in that order. */
export async function readSome(db: IDBDatabase, project: number, ids: number[]): Promise<Payload[]> {
  const t = db.transaction([SAMPLES, META], "readonly");
  const store = t.objectStore(SAMPLES);
  const found = await Promise.all(ids.filter((id) => typeof id === "number").map((id) => request(store.get([project, -id]))));
  return found.map(held).filter((s): s is Payload => !!s);
}

// One page of the samples of `project`, highest id first: the `size` after
// sample `after` (from the top when null). A page's getAll is far faster
// than a cursor step per record.
async function readPage(db: IDBDatabase, project: number, after: number | null, size: number): Promise<Payload[]> {
  const range = after === null
    ? IDBKeyRange.bound([project, -Infinity], [project, Infinity])
    : IDBKeyRange.bound([project, -after], [project, Infinity], true, false);
  const t = db.transaction([SAMPLES, META], "readonly");
  return (await request(t.objectStore(SAMPLES).getAll(range, size))).map(held).filter((s): s is Payload => !!s);
}

/**
 * Reads the samples of `project` but those of `skip` (the ones a reload has
 * shown already), highest id first, handing them over a page at a time (one
 * transaction each, so the caller may render between pages).
 */
export async function readSamples(db: IDBDatabase, project: number, skip: number[], onBatch: (b: Payload[]) => void): Promise<void> {
  const shown = new Set(skip);
  let after: number | null = null;
  for (;;) {
    const page = await readPage(db, project, after, RESTORE_PAGE);
    if (!page.length) return;
    const batch = shown.size ? page.filter((s) => !shown.has(s.id)) : page;
    if (batch.length) onBatch(batch);
    if (page.length < RESTORE_PAGE) return;
    after = page[page.length - 1].id;
  }
}

/** Forgets the copy (signing out). */
export async function forget(): Promise<void> {
  const db = await open();
  await clearAll(db);
}

