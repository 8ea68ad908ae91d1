// The page's side of the state worker and its parsers, started once for the page's life,
// requests numbered so that replies of a cancelled poll are dropped.
import { ApiError, bodyOf, routeUrl } from "./api";
import { CopyBlocked, open, parts, readMeta, readSome, type CachedMeta } from "./cache";
import type { StreamSink } from "./poller";
import { listForm, SharedValues } from "./stateStream";
import type { FromParser, ToParser } from "./stateParser";
import type { FromWorker, ToWorker } from "./stateWorker";
import type { Link, Payload, StateReply } from "./types";

let worker: Worker | null = null;
let seq = 0;
const waiting = new Map<number, (m: FromWorker | FromParser) => void>();
// The values the worker has numbered; kept from every batch, also one whose
// poll was cancelled, since later batches refer to them, until the worker
// numbers afresh.
let shared = new SharedValues();
// The parsers, each with its own numbering of values, so its own table
// here; started as batches need them, and ended once a reply of more than
// one batch is read (`retire`): a year's reading leaves each with a heap and
// a table of values of hundreds of megabytes.
let parsers: (Parser | undefined)[] = [];
// Past three the parsers only compete with the page, the stream worker and the server on a small machine.
const PARSERS = Math.max(1, Math.min(3, (globalThis.navigator?.hardwareConcurrency || 2) - 1));

type Bytes = Extract<FromWorker, { type: "bytes" }>;

/**
 * The batches each parser is given wait here, as bytes, while it has two
 * in hand or its copies wait to be written: a batch in its queue would
 * hold back the reports of its writes, and a parser ahead of the browser's
 * writes would hold the copy of everything it read.
 */
export class Feed<T> {
  private queue: T[] = [];
  private out = 0;
  private full = false;

  constructor(private send: (batch: T) => void, private wanted: (batch: T) => boolean, private most = 2) {}

  add(batch: T): void {
    this.queue.push(batch);
    this.pump();
  }

  /** A batch came back; `behind`: the parser's copies wait to be written. */
  returned(behind: boolean): void {
    this.out = Math.max(0, this.out - 1);
    this.full = behind;
    this.pump();
  }

  /** The parser's copies no longer wait. */
  ready(): void {
    this.full = false;
    this.pump();
  }

  private pump(): void {
    while (this.queue.length && this.out < this.most && !this.full) {
      const b = this.queue.shift()!;
      if (!this.wanted(b)) continue;
      this.out++;
      this.send(b);
    }
  }
}

interface Parser { worker: Worker; shared: SharedValues; feed: Feed<Bytes> }

function startParser(at: number): Parser {
  const worker = new Worker(new URL("./stateParser.ts", import.meta.url), { type: "module" });
  const p: Parser = {
    worker, shared: new SharedValues(),
    feed: new Feed<Bytes>((m) => worker.postMessage({ type: "parse", seq: m.seq, n: m.n, bytes: m.bytes } satisfies ToParser, [m.bytes.buffer]),
      (m) => waiting.has(m.seq)),
  };
  const line = new MessageChannel();
  theWorker().postMessage({ type: "copier", port: line.port1 } satisfies ToWorker, [line.port1]);
  worker.postMessage({ type: "copier", port: line.port2 } satisfies ToParser, [line.port2]);
  worker.onmessage = (ev: MessageEvent<FromParser>) => {
    const m = ev.data;
    if (m.type === "ended") return worker.terminate();
    if (m.type === "ready") return p.feed.ready();
    // The copy's samples are numbered like a batch's, but are no batch of the feed's.
    if (m.type !== "copy" && m.type !== "copied") p.feed.returned(m.type === "samples" && m.behind === true);
    const numbered = m.type === "samples" || m.type === "copy";
    if (numbered) p.shared.add(m.values);
    const to = waiting.get(m.seq);
    if (to && numbered) m.batch.forEach((b, i) => p.shared.decode(b, m.refs[i]));
    to?.(m);
  };
  parsers[at] = p;
  return p;
}

/** The parsers end once their copies are written; the next batch starts a new one. */
function retire(): void {
  for (const p of parsers) p?.worker.postMessage({ type: "end" } satisfies ToParser);
  parsers = [];
}

function theWorker(): Worker {
  if (!worker) {
    const w = (worker = new Worker(new URL("./stateWorker.ts", import.meta.url), { type: "module" }));
    w.onmessage = (ev: MessageEvent<FromWorker>) => {
      const m = ev.data;
      if (m.type === "reset") {
        shared = new SharedValues();
        return;
      }
      const to = waiting.get(m.seq);
      if (m.type === "samples") {
        shared.add(m.values);
        if (to) m.batch.forEach((p, i) => shared.decode(p, m.refs[i]));
      }
      to?.(m);
    };
    // The first batch's parser starts with the stream worker; the others once a reply has more batches.
    startParser(0);
  }
  return worker;
}

/**
 * The batches of one poll given on in the order the stream worker cut them,
 * whatever order the parsers finish in; done once the last of the `ended`
 * batches has been given on.
 */
export class InOrder<T> {
  private early = new Map<number, T>();
  private next = 0;
  private total = -1;

  constructor(private give: (batch: T) => void) {}

  arrived(n: number, batch: T): void {
    if (!Number.isInteger(n) || n < this.next || this.early.has(n)) return;
    this.early.set(n, batch);
    for (let b = this.early.get(this.next); b !== undefined; b = this.early.get(this.next)) {
      this.early.delete(this.next++);
      this.give(b);
    }
  }

  ended(total: number): void {
    this.total = total;
  }

  get done(): boolean {
    return this.total >= 0 && this.next >= this.total;
  }
}

// Each batch goes to the next parser; a poll the page has left takes no more parsing.
function parse(m: Bytes): void {
  if (!waiting.has(m.seq)) return;
  const at = m.n % PARSERS;
  (parsers[at] ?? startParser(at)).feed.add(m);
}

function send(m: ToWorker): void {
  theWorker().postMessage(m);
}

/** Starts the worker, so that it loads while the page's own script runs. */
export function startWorker(): void {
  if (streamingAvailable()) theWorker();
}

/** True where the browser can run the worker (not in unit tests). */
export function streamingAvailable(): boolean {
  return typeof Worker !== "undefined" && typeof ReadableStream !== "undefined";
}

/**
 * Polls the state through the worker: the head and the samples go to `sink`
 * as they arrive. Resolves when the reply has ended; a reply other than 200
 * (warming, or an error with the server's message) arrives whole through
 * `sink.head`, or rejects with the server's ApiError.
 */
export function streamState(query: { p?: number; cursor?: string; background: string }, heldProject: number | null, sink: StreamSink): Promise<void> {
  const n = ++seq;
  theWorker();
  return new Promise<void>((resolve, reject) => {
    // Batches handed to the parsers: past one, they have read a long reply.
    let handed = 0;
    const finish = (fn: () => void) => {
      if (!waiting.delete(n)) return;
      if (handed > 1) retire();
      fn();
    };
    let stopped = false;
    // The first rows are drawn before the other batches are parsed: the
    // parsers would otherwise take the cores the page needs to draw them.
    let later: Extract<FromWorker, { type: "bytes" }>[] | null = [];
    const batches = new InOrder<Payload[]>((b) => {
      if (stopped) return;
      if (!sink.samples(b)) {
        stopped = true;
        send({ type: "cancel", seq: n });
        finish(resolve);
        return;
      }
      if (later) void pageReaders.drawn().then(() => {
        const waited = later ?? [];
        later = null;
        waited.forEach(parse);
      });
    });
    waiting.set(n, (m) => {
      try {
        if (m.type === "head") {
          if (!sink.head(m.head as StateReply)) {
            send({ type: "cancel", seq: n });
            finish(resolve);
          }
        } else if (m.type === "bytes") {
          handed++;
          if (m.n === 0 || !later) parse(m);
          else later.push(m);
        } else if (m.type === "samples" && "n" in m) {
          batches.arrived(m.n, m.batch);
          if (batches.done && !stopped) finish(resolve);
        } else if (m.type === "end") {
          batches.ended(m.batches ?? 0);
          if (batches.done) finish(resolve);
        } else if (m.type === "error" && "n" in m) {
          send({ type: "cancel", seq: n });
          finish(() => reject(new ApiError("服务返回的状态不完整", 0)));
        } else if (m.type === "reply") {
          const body = bodyOf(m.status, m.text) as StateReply;
          sink.head(body);
          finish(resolve);
        } else if (m.type === "error") finish(() => reject(new ApiError(m.message, 0)));
      } catch (e) {
        send({ type: "cancel", seq: n });
        finish(() => reject(e));
      }
    });
    send({ type: "poll", seq: n, url: routeUrl("/api/state", query), heldProject });
  });
}

/** Where a restore's parts come from: the page's own reads of the copy, a drawn frame and the worker. */
export interface CopyReaders {
  meta(project: number): Promise<CachedMeta | null>;
  /** The samples `ids` (the copy's newest, as its metadata names them), in the form the page holds. */
  firstPage(project: number, ids: number[]): Promise<Payload[]>;
  /** Resolves once the page has drawn what it holds. */
  drawn(): Promise<void>;
  /** The worker's restore: everything (`skip` null, metadata too) or the samples but those of `skip`. */
  rest(project: number, skip: number[] | null, onMeta: (m: CachedMeta | null) => void, onBatch: (b: Payload[]) => void): Promise<boolean>;
}

/**
 * Reads the browser's copy of `project`: its metadata first (null when there
 * is no usable copy), then its samples: first the newest, which the metadata
 * names, then the others. Resolves true when the whole copy was read. The
 * metadata and the newest samples are read by the page itself, while the
 * worker starts (which takes longer than the rows on a busy machine); once
 * they are drawn, the worker reads the rest. Where the page cannot read the
 * copy, the worker reads all of it; where another tab holds an older version
 * of it open, nobody can (the worker's open would wait behind the page's),
 * and the page loads from the server at once.
 */
export async function restoreFrom(r: CopyReaders, project: number, onMeta: (m: CachedMeta | null) => void, onBatch: (b: Payload[]) => void): Promise<boolean> {
  let first: Payload[];
  let meta: CachedMeta | null;
  try {
    meta = await r.meta(project);
    if (!meta) {
      onMeta(null);
      return true;
    }
    first = await r.firstPage(project, Array.isArray(meta.first) ? meta.first : []);
    onMeta(meta);
  } catch (e) {
    if (e instanceof CopyBlocked) return false;
    return r.rest(project, null, onMeta, onBatch);
  }
  if (first.length) onBatch(first);
  if (first.length === meta.count) return true;
  // The rest's batches would otherwise hold the page's thread before the first rows are drawn.
  await r.drawn();
  return r.rest(project, first.map((s) => s.id), onMeta, onBatch);
}

const pageReaders: CopyReaders = {
  meta: async (project) => readMeta(await open(), project),
  firstPage: async (project, ids) => (await readSome(await open(), project, ids)).map(listForm),
  drawn: () => new Promise((resolve) => {
    // A hidden tab draws no frames.
    const late = setTimeout(resolve, 100);
    requestAnimationFrame(() => {
      clearTimeout(late);
      setTimeout(resolve, 0);
    });
  }),
  rest: fromParsers,
};

export function restore(project: number, onMeta: (m: CachedMeta | null) => void, onBatch: (b: Payload[]) => void): Promise<boolean> {
  theWorker();
  return restoreFrom(pageReaders, project, onMeta, onBatch);
}

/**
 * The rest of the copy (all but `skip`) read by the parsers, a share of its
 * runs each, as a year's copy read on one thread took most of a reload; the
 * worker only says whether the copy may be read. The whole copy (`skip`
 * null, metadata first) is the worker's to read.
 */
async function fromParsers(project: number, skip: number[] | null, onMeta: (m: CachedMeta | null) => void, onBatch: (b: Payload[]) => void): Promise<boolean> {
  if (skip === null) return fromWorker(project, skip, onMeta, onBatch);
  const asked = ++seq;
  const usable = await new Promise<boolean>((resolve) => {
    waiting.set(asked, (m) => {
      if (m.type !== "usable") return;
      waiting.delete(asked);
      resolve(m.usable);
    });
    send({ type: "usable", seq: asked });
  });
  if (!usable) return false;
  let shares: Awaited<ReturnType<typeof parts>>;
  try {
    shares = await parts(await open(), project, PARSERS);
  } catch {
    return false;
  }
  const n = ++seq;
  return new Promise((resolve) => {
    let left = shares.length;
    let whole = true;
    let batches = 0;
    waiting.set(n, (m) => {
      if (m.type === "copy") {
        batches++;
        onBatch(m.batch);
      } else if (m.type === "copied") {
        whole &&= m.ok;
        if (--left) return;
        waiting.delete(n);
        // Like a long reply's, the parsers' tables of values would outlive what they read.
        if (batches > 1) retire();
        resolve(whole);
      }
    });
    shares.forEach((part, at) => (parsers[at] ?? startParser(at)).worker.postMessage({ type: "restore", seq: n, project, skip, part } satisfies ToParser));
  });
}

function fromWorker(project: number, skip: number[] | null, onMeta: (m: CachedMeta | null) => void, onBatch: (b: Payload[]) => void): Promise<boolean> {
  const n = ++seq;
  return new Promise((resolve) => {
    waiting.set(n, (m) => {
      if (m.type === "restored") onMeta(m.meta);
      else if (m.type === "samples") onBatch(m.batch);
      else if (m.type === "end" || m.type === "error") {
        waiting.delete(n);
        resolve(m.type === "end");
      }
    });
    send({ type: "restore", seq: n, project, skip });
  });
}

/**
 * The links of sample `id` of `project` whole (address and title, which the
 * held form leaves out), from the browser's copy; null where the copy does
 * not hold the sample or the browser keeps none.
 */
export function fullLinks(project: number, id: number): Promise<Link[] | null> {
  if (!streamingAvailable()) return Promise.resolve(null);
  const n = ++seq;
  return new Promise((resolve) => {
    waiting.set(n, (m) => {
      if (m.type !== "links") return;
      waiting.delete(n);
      resolve(m.links);
    });
    send({ type: "links", seq: n, project, id });
  });
}

export function persist(meta: CachedMeta): void {
  send({ type: "persist", meta });
}

export function forgetCopy(): void {
  if (streamingAvailable()) send({ type: "forget" });
}
