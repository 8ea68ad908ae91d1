// The browser's copy of the held workspace in IndexedDB, so that a reload
// shows the rows at once and polls a delta instead of the whole document.
// One record of metadata per project (cursor, jobs, connections, the full
// document's lists, the number of samples) and the projected payloads keyed
// by [project, -id]. The samples table shows the newest by time first, and
// ids do not follow time (later rounds, retries, pasted answers), so each
// record carries its place in that order, [project, -time, -id], under an
// index that a reload reads the rows back through: a record is the pair
// {order, payload}. Every transaction spans both stores, so IndexedDB runs
// them in the order they were opened: a cursor is never written before the
// samples it covers.
// A replacing reply deletes the metadata first: a copy interrupted while it
// is rewritten has no cursor, and the next load starts afresh.
import { sampleTime } from "./filters";
import type { Payload } from "./types";

const DB = "zelkor-workspace";
// 2: the samples' order index (a copy of version 1 is dropped, and the next load starts afresh).
const VERSION = 2;
const SAMPLES = "samples";
const META = "meta";
const ORDER = "order";

/** A sample's place in the table's default order (newest time, then highest id, first), with its project. */
export type OrderKey = [number, number, number];

export function orderKey(project: number, s: Payload): OrderKey {
  return [project, -(sampleTime(s) ?? 0), -s.id];
}

interface SampleRecord { order: OrderKey; payload: Payload }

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
        db.createObjectStore(SAMPLES).createIndex(ORDER, "order");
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

/** Stores changed samples and forgets removed ones of `project`. */
export async function putSamples(db: IDBDatabase, project: number, samples: Payload[], removed: number[] = []): Promise<void> {
  const t = db.transaction([SAMPLES, META], "readwrite");
  const store = t.objectStore(SAMPLES);
  for (const id of removed) if (typeof id === "number") store.delete([project, -id]);
  for (const s of samples) store.put({ order: orderKey(project, s), payload: s } satisfies SampleRecord, [project, -s.id]);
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
  const r = (await request(t.objectStore(SAMPLES).get([project, -id]))) as SampleRecord | undefined;
  return r?.payload ?? null;
}

/**
 * One page of the samples of `project` in the table's default order (newest
 * first): the `size` after the sample at `after` (from the top when null).
 * A page's getAll is far faster than a cursor step per record.
 */
export async function readPage(db: IDBDatabase, project: number, after: OrderKey | null, size: number): Promise<Payload[]> {
  const top: OrderKey = [project, Infinity, Infinity];
  const range = after === null
    ? IDBKeyRange.bound([project, -Infinity, -Infinity], top)
    : IDBKeyRange.bound(after, top, true, false);
  const t = db.transaction([SAMPLES, META], "readonly");
  const records = (await request(t.objectStore(SAMPLES).index(ORDER).getAll(range, size))) as SampleRecord[];
  return records.map((r) => r.payload);
}

/**
 * Reads the samples of `project` after the sample at `after` (from the top
 * when null), newest first, handing them over a page at a time (one
 * transaction each, so the caller may render between pages).
 */
export async function readSamples(db: IDBDatabase, project: number, after: OrderKey | null, onBatch: (b: Payload[]) => void): Promise<void> {
  for (;;) {
    const batch = await readPage(db, project, after, RESTORE_PAGE);
    if (!batch.length) return;
    const last = batch[batch.length - 1];
    onBatch(batch);
    if (batch.length < RESTORE_PAGE) return;
    after = orderKey(project, last);
  }
}

/** The first page a reload shows: small, so rows show at once. */
export const FIRST_PAGE = 100;
// Each page is one task on the page's thread: short enough to leave it free between them.
const RESTORE_PAGE = 2000;

/** Forgets the copy (signing out). */
export async function forget(): Promise<void> {
  const db = await open();
  await clearAll(db);
}

