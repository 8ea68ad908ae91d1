// Reads the state reply as it arrives: the server writes `samples` as the
// last key, so everything before it (the head: cursor, jobs, lists) is known
// when the samples array opens, and each payload can be cut out and parsed on
// its own. No text the size of the whole reply is ever built: the longest
// string held is one payload, whatever the workspace's size.
import { linkDomain } from "./metrics/words";
import type { Link, Payload, StateReply } from "./types";

/**
 * The payload keys the pages read; the rest of the 53 are dropped as each
 * payload is parsed, which is most of a large workspace's memory. A page that
 * starts reading another key adds it here.
 */
export const HELD_KEYS: readonly string[] = [
  "id", "job", "q", "account", "platform", "model", "round", "due", "state", "at", "actual", "error", "channel",
  "env", "brandCue", "outcome", "mention", "rec", "rival", "cite", "ownTone", "entities", "links", "position",
  "modelMention", "byBrand", "judgeState",
  "net", "think", "lines", "targets", "tag", "question",
];
const HELD = new Set(HELD_KEYS);

/** `p` with only the held keys, in their order in `p`, as the browser's copy keeps it (see `cut`). */
export function project(p: Record<string, unknown>): Payload {
  const out: Record<string, unknown> = {};
  for (const k in p) if (HELD.has(k)) out[k] = p[k];
  return cut(out as Payload, COPY_LINK_KEYS);
}

/**
 * The form the page holds: the copy's form (`project`, whose claims and
 * position are already cut as the page reads them) with each link cut to its site,
 * address, owner and target (a changed page's citations are found by
 * address). The sample page reads a link's address and title from
 * the browser's copy (`fullLinks` of stateClient.ts).
 */
export function listForm(p: Payload): Payload {
  const out = { ...p };
  // The claims and the position are cut alike in both forms: only the links differ.
  if (Array.isArray(out.links)) out.links = out.links.map((l) => linkForm(l, PAGE_LINK_KEYS));
  return out;
}

const COPY_LINK_KEYS = ["url", "title", "owner", "target"] as const;
const PAGE_LINK_KEYS = ["url", "owner", "target"] as const;

/**
 * Cuts the lists every payload carries to what the pages read: a link keeps
 * its site ("domain", taken from the address when absent) and `linkKeys`, a
 * claim of "entities" its entity, action, tone and choices (a claim without
 * an entity passes its tone to the brands of its choices), "position" what
 * the per-question figures and the first-choice column read (see
 * `positionForm`). Every other held key is kept as it came.
 */
function cut(p: Payload, linkKeys: readonly string[]): Payload {
  if (Array.isArray(p.links)) p.links = p.links.map((l) => linkForm(l, linkKeys));
  if (Array.isArray(p.entities)) p.entities = p.entities.map((c) => (Array.isArray(c) ? c.slice(0, 4) : c));
  const pos = p.position;
  if (pos && typeof pos === "object" && !Array.isArray(pos)) p.position = positionForm(pos as Record<string, unknown>);
  return p;
}

/**
 * The position as the pages read it: its status, the brand ranking (the
 * own brand's place) while the list reads as one, and the first choice with
 * the names the answer wrote it by. The display names of other entries are
 * left out: no page shows them from the held payloads.
 */
function positionForm(pos: Record<string, unknown>): NonNullable<Payload["position"]> {
  const kept: Record<string, unknown> = {};
  if ("status" in pos) kept.status = pos.status;
  if ("brandOK" in pos) kept.brandOK = pos.brandOK;
  if (pos.brandOK === true && Array.isArray(pos.brands)) kept.brands = pos.brands;
  if ("firstBrand" in pos) kept.firstBrand = pos.firstBrand;
  if ("firstModel" in pos) kept.firstModel = pos.firstModel;
  const shown = pos.displayNames;
  if (shown && typeof shown === "object" && !Array.isArray(shown)) {
    const names: Record<string, unknown> = {};
    let any = false;
    for (const k of [pos.firstBrand, pos.firstModel]) {
      if (typeof k === "string" && Object.hasOwn(shown, k)) {
        names[k] = (shown as Record<string, unknown>)[k];
        any = true;
      }
    }
    if (any) kept.displayNames = names;
  }
  return kept;
}

function linkForm(l: Link, keys: readonly string[]): Link {
  if (!l || typeof l !== "object") return l;
  const out: Link = { domain: linkDomain(l) };
  for (const k of keys) if (k in l) out[k] = l[k];
  return out;
}

/** How many backslashes stand right before `end` in `bytes`, counting back no further than `from`. */
function backslashesBefore(bytes: Uint8Array, end: number, from: number): number {
  let k = end;
  while (k > from && bytes[k - 1] === BACKSLASH) k--;
  return end - k;
}

const QUOTE = 34, BACKSLASH = 92, COLON = 58, COMMA = 44;
const OPEN_OBJ = 123, CLOSE_OBJ = 125, OPEN_ARR = 91, CLOSE_ARR = 93;

function joined(parts: Uint8Array[]): Uint8Array {
  if (parts.length === 1) return parts[0];
  let n = 0;
  for (const p of parts) n += p.length;
  const out = new Uint8Array(n);
  n = 0;
  for (const p of parts) {
    out.set(p, n);
    n += p.length;
  }
  return out;
}

const utf8 = new TextDecoder();
/** The most a reply's head or one sample may take: past it the reply is refused as malformed. */
export const MAX_PIECE = 64 * 1024 * 1024;

/**
 * Splits the bytes of one state document (UTF-8), fed in chunks of any size,
 * into its head (the document without `samples`) and the bytes of each
 * element of `samples`. Only the top-level key `samples` is split; a
 * document without it (an error or warming reply) comes out whole as the
 * head. Nothing is decoded but the head: every byte JSON gives a meaning
 * is ASCII, and no byte of a longer UTF-8 sequence is.
 */
export class StateSplitter {
  private depth = 0;
  private inString = false;
  private escaped = false;
  /** Bytes of the head so far (everything outside the samples array). */
  private head: Uint8Array[] = [];
  /** The last string read at depth 1, and whether a colon followed it. */
  private keyStart = -1;
  private keyParts: Uint8Array[] = [];
  private lastKey = "";
  private keyPending = false;
  private mode: "head" | "samples" | "tail" = "head";
  /** Pieces of the sample being read (copies: a chunk is not kept), and whether one is open. */
  private element: Uint8Array[] = [];
  private inElement = false;
  private elementFrom = 0;

  /**
   * `onSample` gets each element as `bytes` from `start` to `end`: a range
   * of the chunk being pushed, or bytes of its own for an element that
   * spanned chunks. The splitter never changes a chunk once pushed.
   */
  constructor(private onSample: (bytes: Uint8Array, start: number, end: number) => void, private maxPiece = MAX_PIECE) {}

  /** Feeds the next chunk of bytes. */
  push(chunk: Uint8Array): void {
    const n = chunk.length;
    let from = 0; // start of the current piece of `chunk` not yet copied out
    for (let i = 0; i < n; i++) {
      if (this.inString) {
        // Strings are most of a reply: their end is found by the runtime's
        // own search, not one byte at a time.
        if (this.escaped) {
          this.escaped = false;
          continue;
        }
        const q = chunk.indexOf(QUOTE, i);
        if (q < 0) {
          this.escaped = backslashesBefore(chunk, n, i) % 2 === 1;
          i = n;
          break;
        }
        if (backslashesBefore(chunk, q, i) % 2 === 1) {
          i = q;
          continue;
        }
        i = q;
        this.inString = false;
        if (this.keyStart >= 0) {
          this.keyParts.push(chunk.slice(this.keyStart, i));
          this.lastKey = utf8.decode(joined(this.keyParts));
          this.keyParts = [];
          this.keyStart = -1;
          this.keyPending = true;
        }
        continue;
      }
      const c = chunk[i];
      if (c === QUOTE) {
        this.inString = true;
        if (this.mode === "head" && this.depth === 1) {
          this.keyStart = i + 1;
          this.keyParts = [];
        }
        if (this.mode === "samples" && this.depth === 1 && !this.inElement) this.openElement(i);
        continue;
      }
      if (c <= 32) continue;
      if (this.mode === "head") {
        if (c === COLON) continue; // keyPending stays for the value that follows
        if (c === OPEN_ARR && this.depth === 1 && this.keyPending && this.lastKey === "samples") {
          // The samples array opens: the head keeps "[" and later "]", nothing between.
          this.head.push(chunk.slice(from, i + 1));
          this.headHeld += i + 1 - from;
          from = i + 1;
          this.mode = "samples";
          this.keyPending = false;
          continue;
        }
        this.keyPending = false;
        if (c === OPEN_OBJ || c === OPEN_ARR) this.depth++;
        else if (c === CLOSE_OBJ || c === CLOSE_ARR) this.depth--;
        continue;
      }
      if (this.mode === "samples") {
        // Depth counts from the document: 1 is the samples array's own level.
        if (this.depth === 1) {
          if (c === CLOSE_ARR) {
            if (this.inElement) this.closeElement(chunk, i);
            this.mode = "tail";
            from = i;
            continue;
          }
          if (c === COMMA) {
            if (this.inElement) this.closeElement(chunk, i);
            continue;
          }
          if (!this.inElement) this.openElement(i);
        }
        if (c === OPEN_OBJ || c === OPEN_ARR) this.depth++;
        else if (c === CLOSE_OBJ || c === CLOSE_ARR) this.depth--;
        continue;
      }
      // tail: after the samples array; only depth matters.
      if (c === OPEN_OBJ || c === OPEN_ARR) this.depth++;
      else if (c === CLOSE_OBJ || c === CLOSE_ARR) this.depth--;
    }
    if (this.inString && this.keyStart >= 0) {
      this.keyParts.push(chunk.slice(this.keyStart));
      this.keyStart = 0;
    }
    if (this.mode === "samples") {
      if (this.inElement) {
        this.element.push(chunk.slice(this.elementFrom));
        this.elementHeld += n - this.elementFrom;
        this.elementFrom = 0;
      }
    } else {
      this.head.push(chunk.slice(from));
      this.headHeld += n - from;
    }
    if (this.elementHeld > this.maxPiece || this.headHeld > this.maxPiece) throw new SyntaxError("a piece of the reply is too large");
    // The top-level object opens with the first "{": depth 1 is inside it.
  }

  /** Bytes kept of the head, and of the sample being read across chunks. */
  private headHeld = 0;
  private elementHeld = 0;

  private openElement(i: number): void {
    this.elementHeld = 0;
    this.inElement = true;
    this.element = [];
    this.elementFrom = i;
  }

  private closeElement(chunk: Uint8Array, i: number): void {
    this.inElement = false;
    if (!this.element.length) {
      this.onSample(chunk, this.elementFrom, i);
      return;
    }
    const bytes = joined([...this.element, chunk.subarray(this.elementFrom, i)]);
    this.element = [];
    this.onSample(bytes, 0, bytes.length);
  }

  /** True once the samples array has opened: the head is complete. */
  get headReady(): boolean {
    return this.mode !== "head";
  }

  /** The document without its samples (an empty list in their place), parsed. */
  headDocument(): StateReply {
    const text = utf8.decode(joined(this.head.length ? this.head : [new Uint8Array(0)]));
    return JSON.parse(this.mode === "samples" ? text + "]}" : text) as StateReply;
  }

  /** Whether the whole document has been read (its closing brace seen). */
  get complete(): boolean {
    return this.mode !== "samples" && this.depth === 0 && this.head.some((p) => p.length > 0);
  }
}

/**
 * Gathers the bytes of whole samples into one JSON array, so that a batch is
 * decoded and parsed in one call wherever it goes. Samples that follow each
 * other in one chunk are copied as one run, with the commas and spaces
 * between them: a sample costs no copy and no allocation of its own.
 */
export class SampleBatch {
  private runs: [Uint8Array, number, number][] = [];
  private n = 0;
  private size = 0;

  /** Takes the sample `bytes` from `start` to `end` (the chunk is read when the batch is taken). */
  add(bytes: Uint8Array, start: number, end: number): void {
    const last = this.runs.length ? this.runs[this.runs.length - 1] : null;
    if (last && last[0] === bytes && start >= last[2]) {
      this.size += end - last[2];
      last[2] = end;
    } else {
      this.runs.push([bytes, start, end]);
      this.size += end - start;
    }
    this.n++;
  }

  get count(): number {
    return this.n;
  }

  get bytes(): number {
    return this.size;
  }

  /**
   * The samples as the text of a JSON array (UTF-8), and empties the batch;
   * written into `spare` where it is large enough (fresh memory costs the
   * system more to hand out than a copy into memory already used), else
   * into new memory of at least `room` bytes, so that it can serve again.
   */
  take(spare?: ArrayBuffer, room = 0): Uint8Array {
    const length = this.size + Math.max(this.runs.length - 1, 0) + 2;
    const out = new Uint8Array(spare && spare.byteLength >= length ? spare : new ArrayBuffer(Math.max(length, room)), 0, length);
    let at = 0;
    out[at++] = OPEN_ARR;
    this.runs.forEach(([b, from, to], i) => {
      if (i) out[at++] = COMMA;
      out.set(b.subarray(from, to), at);
      at += to - from;
    });
    out[at] = CLOSE_ARR;
    this.runs = [];
    this.n = 0;
    this.size = 0;
    return out;
  }
}

// Larger texts decode several times slower per byte than pieces of a few
// hundred kilobytes.
const DECODE_SLICE = 256 * 1024;

/**
 * The samples of a batch (`SampleBatch.take`) in the copy's form (`project`);
 * an element that is not a payload with a numeric id is passed over, as
 * before. Throws a SyntaxError for text that is not a JSON array.
 */
export function parseBatch(bytes: Uint8Array): Payload[] {
  const decoder = new TextDecoder();
  let text = "";
  for (let at = 0; at < bytes.length; at += DECODE_SLICE) text += decoder.decode(bytes.subarray(at, at + DECODE_SLICE), { stream: true });
  text += decoder.decode();
  const list: unknown = JSON.parse(text);
  if (!Array.isArray(list)) throw new SyntaxError("not a list of samples");
  const out: Payload[] = [];
  for (const p of list) {
    // An id past a double's range reads as Infinity: no sample.
    if (p && typeof p === "object" && Number.isFinite((p as Record<string, unknown>).id)) out.push(project(p as Record<string, unknown>));
  }
  return out;
}

// Payloads repeat most of their values: the same question, model and tone
// texts, the same per-brand figures, the same cited sites and claims. The
// worker numbers each distinct value once and sends a payload with numbers in
// place of its values (a list of records: a number per record); the page
// keeps one instance per number, so equal values are held once however many
// payloads carry them, and the page's thread only looks numbers up. At
// 100,000 samples this is most of the page's memory.
const SHORT_TEXT = 200;
const LARGE_VALUE = 4000;
const MAX_VALUES = 200_000;
const MAX_CHARS = 16_000_000;
/** A key whose values are mostly new after this many is sent as it came from then on. */
const TRIAL = 2000;

/** Which keys of one payload hold numbers: "k" a value's, "*k" a list of records' (one each). */
export type Refs = string[];

/** The worker's side: numbers the values it has sent. */
export class ValueNumbers {
  // Texts are looked up as themselves (a key made of one would be a new
  // string to hash each time), other values by their JSON.
  private texts = new Map<string, number>();
  private ids = new Map<string, number>();
  private count = 0;
  private chars = 0;
  private fresh: unknown[] = [];
  /** Per key: values met and values found already numbered. */
  private tries = new Map<string, { met: number; found: number }>();

  /** Puts numbers in place of the values of `p` that have one (changing `p`); says where. */
  encode(p: Payload): Refs {
    const refs: Refs = [];
    for (const k in p) {
      if (k === "id") continue;
      const v = p[k];
      let t = this.tries.get(k);
      if (!t) this.tries.set(k, (t = { met: 0, found: 0 }));
      // Values that seldom repeat (a text of each answer's own) are not worth a number.
      if (t.met >= TRIAL && t.found * 2 < t.met) continue;
      if (Array.isArray(v) && v.length && v.every((x) => x !== null && typeof x === "object")) {
        const items: number[] = [];
        for (const x of v) {
          const n = this.number(x, t);
          if (n === null) break;
          items.push(n);
        }
        if (items.length === v.length) {
          p[k] = items;
          refs.push(`*${k}`);
        }
        continue;
      }
      const n = this.number(v, t);
      if (n !== null) {
        p[k] = n;
        refs.push(k);
      }
    }
    return refs;
  }

  /** The values numbered since the last call, in number order (the page appends them). */
  take(): unknown[] {
    const f = this.fresh;
    this.fresh = [];
    return f;
  }

  private number(v: unknown, t: { met: number; found: number }): number | null {
    let key: string;
    let map: Map<string, number>;
    if (typeof v === "string") {
      if (v.length > SHORT_TEXT) return null;
      key = v;
      map = this.texts;
    } else if (v !== null && typeof v === "object") {
      key = JSON.stringify(v);
      if (key.length > LARGE_VALUE) return null;
      map = this.ids;
    } else return null;
    t.met++;
    const known = map.get(key);
    if (known !== undefined) {
      t.found++;
      return known;
    }
    if (this.count >= MAX_VALUES || this.chars + key.length > MAX_CHARS) return null;
    const n = this.count++;
    map.set(key, n);
    this.chars += key.length;
    this.fresh.push(v);
    return n;
  }
}

/** `samples` in the form the page holds (`listForm`), with `numbers`' numbers in place of their values, and the values new to it. */
export function pageBatch(numbers: ValueNumbers, samples: Payload[]): { batch: Payload[]; refs: Refs[]; values: unknown[] } {
  const batch = samples.map(listForm);
  // Samples numbered at the same keys share one list: a message sends a list
  // once however often it holds it, so the page is not sent, and does not
  // leave to its collector, a list of key names for every sample.
  const lists = new Map<string, Refs>();
  const refs = batch.map((p) => {
    const r = numbers.encode(p);
    const key = JSON.stringify(r);
    const same = lists.get(key);
    if (same) return same;
    lists.set(key, r);
    return r;
  });
  return { batch, refs, values: numbers.take() };
}

/** The page's side: the values by number, shared by every payload that carries them. */
export class SharedValues {
  private list: unknown[] = [];

  /** Appends the values the worker numbered since its last batch. */
  add(values: unknown[]): void {
    for (const v of values) this.list.push(v);
  }

  /** Puts the values back in place of their numbers in `p` (changing it). */
  decode(p: Payload, refs: Refs): Payload {
    for (const r of refs) {
      if (r.charCodeAt(0) === 42) {
        // The list of numbers becomes the list of values: a year's read left a
        // copy of every such list to the page's collector, which runs seldom.
        const list = p[r.slice(1)] as unknown[];
        for (let i = 0; i < list.length; i++) list[i] = this.list[list[i] as number];
      } else p[r] = this.list[p[r] as number];
    }
    return p;
  }
}
