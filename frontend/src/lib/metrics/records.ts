// What each answered sample says, worked out once and kept as numbers: the
// claim, link, ranking and judge rules are applied here alone, and the
// counts and the drill-down lists both read the records.
import { brandsOf, dayOf } from "../filters";
import type { Entity, Link, Payload } from "../types";
import { judgeWord, linkDomain, NO_TONE, OUTCOME_UNKNOWN, PENDING, POSITIVE, sideOf, taskFailed, TONES, UNJUDGED } from "./words";

/** The payload's per-brand figures of `brand`, or undefined when the brand is not in the sample's scope. */
function brandFigures(s: Payload, brand: number): Record<string, unknown> | undefined {
  const by = s.byBrand;
  if (!by || typeof by !== "object" || Array.isArray(by)) return undefined;
  const f = (by as Record<string, unknown>)[String(brand)];
  return f && typeof f === "object" && !Array.isArray(f) ? (f as Record<string, unknown>) : undefined;
}

/** The catalogue as the figures need it, built once per computation. */
export interface Context {
  brands: Entity[];
  /** For each catalogue entity, the brands its claims count for: a brand itself, a model its owners. */
  groupsOf: Map<number, number[]>;
  /** For each brand, its key in the position view. */
  keys: string[];
  ownKeys: Set<string>;
}

export function contextOf(listed: Entity[]): Context {
  // The catalogue arrives with the state: an entry that is no entity names nothing, and must not stop the page.
  const entities = (Array.isArray(listed) ? listed : []).filter((e) => e !== null && typeof e === "object");
  const brands = entities.filter((e) => e.kind === "brand");
  const isBrand = new Set(brands.map((b) => b.id));
  const groupsOf = new Map<number, number[]>();
  for (const e of entities) {
    if (e.kind === "brand") groupsOf.set(e.id, [e.id]);
    else groupsOf.set(e.id, brandsOf(e).filter((b) => isBrand.has(b)));
  }
  return { brands, groupsOf, keys: brands.map((b) => `e:${b.id}`), ownKeys: new Set(brands.filter((b) => b.side === "own").map((b) => `e:${b.id}`)) };
}

/**
 * The best place of an own brand in the answer's brand ranking. The position
 * view lists brands in order only when its list reads as a brand ranking.
 */
function ownRankOf(s: Payload, ctx: Context): number {
  const p = s.position;
  if (!p || typeof p !== "object" || p.brandOK !== true || !Array.isArray(p.brands)) return 0;
  const i = p.brands.findIndex((k) => typeof k === "string" && ctx.ownKeys.has(k));
  return i + 1;
}

/**
 * Whether an answer mentions the own side as 本方提及率（含型号） counts it:
 * an own brand named, one of its models named, or an own brand chosen first.
 * Built once per catalogue, for pages that count the same mention elsewhere.
 */
export function ownMentionOf(entities: Entity[]): (s: Payload) => boolean {
  const records = keptFor(contextOf(entities));
  return (s) => (records.answerFlags(records.slotFor(s)) & OWN_NAMED) !== 0;
}

// A kept record's bits per brand: named as its row counts it, named with its
// models, chosen first, and its tone as the counts read it (TONE_* above the
// low nibble).
export const NAMED = 1;
export const WITH_MODELS = 2;
export const CHOSEN_FIRST = 4;
export const TONE_SHIFT = 4;
/** A brand's tone as the counts read it: none to count, undecided, favourable, judged another way. */
export const TONE_NONE = 0;
export const TONE_PENDING = 1;
export const TONE_POSITIVE = 2;
const TONE_OTHER = 3;
// A record's answer flags: what the cards and banners read of the answer itself.
export const OWN_NAMED = 1 << 0;
export const REC_UNDECIDED = 1 << 1;
export const REC_JUDGED = 1 << 2;
export const REC_YES = 1 << 3;
/** Counted among the recommendations decided either way (recommended, or the own side named). */
export const REC_DECIDED = 1 << 4;
export const CITE_JUDGED = 1 << 5;
export const CITE_YES = 1 << 6;
export const MENTIONED = 1 << 7;
export const TASK_FAILED = 1 << 8;
/** The own tone's code (TONE_*). */
export const OWN_TONE_SHIFT = 9;
/** Which banner counts the answer: none, 结果未知, no judge task, a failed task. */
export const BANNER_SHIFT = 11;
const BANNER_UNKNOWN = 1, BANNER_OPEN = 2, BANNER_FAILED = 3;
/** The answer's part beside the own side's cards (`sideOf`). */
export const SIDE_SHIFT = 13;
// Per record in `meta`: where its lists start in `pool`, their lengths (cited
// domains, own sites, [brand, action] pairs, rivals themselves named), its
// day, its own brand's best place in the ranking, its flags, its judge word
// and the key its own tone is counted under (-1 for none), both kept as numbers.
export const META = 10;
export const M_START = 0, M_DOMAINS = 1, M_OWN = 2, M_ACTIONS = 3, M_RIVALS = 4, M_DAY = 5, M_RANK = 6, M_FLAGS = 7, M_WORD = 8, M_TONE = 9;
// The claim tone words as bits, to combine a brand's words without a set per answer.
const WORD_BITS: Record<string, number> = { 混合: 1, 正向: 2, 负向: 4, 中性: 8, [PENDING]: 16 };

/** The tone code of a word `combinedTone` gives, or of an own brand's payload tone. */
function toneCode(t: unknown): number {
  if (typeof t !== "string" || !t || t === NO_TONE) return TONE_NONE;
  return t === PENDING ? TONE_PENDING : t === POSITIVE ? TONE_POSITIVE : TONE_OTHER;
}

/** `combinedTone` over the word bits of one brand, as a tone code. */
function combinedCode(w: number): number {
  if (!w) return TONE_NONE;
  if (w & 1 || (w & 2 && w & 4)) return TONE_OTHER;
  if (w & 16) return TONE_PENDING;
  if (w & 4) return TONE_OTHER;
  return w & 2 ? TONE_POSITIVE : TONE_OTHER;
}

/** A value as a key that tells every value apart, where JSON would make 1 and "1", or undefined and null, one. */
const exactKey = (v: unknown) => `${typeof v}:${String(v)}`;

/** Everything of a context the kept records depend on; two contexts with the same key give the same records. */
function recordKey(ctx: Context): string {
  const brands = ctx.brands.map((b) => `${exactKey(b.id)}/${b.side === "own" ? "o" : b.side === "rival" ? "r" : "-"}`);
  const groups = [...ctx.groupsOf].map(([e, bs]) => `${exactKey(e)}>${bs.map(exactKey).join(",")}`);
  return `${brands.join(";")}|${groups.join(";")}`;
}

export function grown<T extends Int32Array | Uint8Array>(a: T, need: number): T {
  if (need <= a.length) return a;
  const b = new (a.constructor as new (n: number) => T)(Math.max(need, a.length * 2));
  b.set(a);
  return b;
}

/**
 * What each answered sample says, kept between computations. The overview
 * recomputes its figures for every preset, unit and breakdown, and working
 * a year of answers' claims and links out again each time was most of that
 * work (and of its garbage). A record is tied to the payload object it was
 * made from: the held state replaces a changed sample's payload and never
 * edits one, so a record whose payload is no longer the one asked about is
 * made again. The records hold every part (actions, domains, days), so one
 * record serves every caller; the store is tied to what the records depend
 * on in the catalogue (`recordKey`) and starts over when that changes.
 */
export class Kept {
  readonly key: string;
  readonly n: number;
  /** Distinct brand ids, and for each brand of the context its index among them. */
  private bidIds: number[] = [];
  private bidOf: number[];
  /** Per claim entity: the distinct brands its claims count for, the brand ids, and the brand itself when it is one. */
  private claims = new Map<unknown, { bids: number[]; ids: number[]; self: number }>();
  /** Per distinct brand: whether the first brand row of that id is a rival's (the day trend counts those). */
  private rivalFirst: boolean[] = [];
  private slotOf = new Map<unknown, number>();
  private lastList: Payload[] | null = null;
  private lastSlots = new Int32Array(0);
  private refs: (Payload | null)[] = [];
  count = 0;
  stale = 0;
  flags = new Uint8Array(0);
  meta = new Int32Array(0);
  pool = new Int32Array(1 << 16);
  private used = 0;
  readonly domainNames: string[] = [];
  private domainIds = new Map<string, number>();
  readonly actionNames: string[] = [];
  private actionIds = new Map<string, number>();
  readonly dayNames: string[] = [];
  private dayIds = new Map<string, number>();
  readonly wordNames: string[] = [];
  private wordIds = new Map<string, number>();
  readonly toneNames: string[] = [];
  private toneIds = new Map<string, number>();
  // Scratch per record: brands named themselves and in a group, their tone words; domains met in this record.
  private itself: Uint8Array;
  private group: Uint8Array;
  private words: Uint8Array;
  private seen = new Int32Array(256);
  private seenOwn = new Int32Array(256);

  constructor(private ctx: Context, key: string) {
    this.key = key;
    this.n = ctx.brands.length;
    const bid = new Map<number, number>();
    this.bidOf = ctx.brands.map((b) => {
      let x = bid.get(b.id);
      if (x === undefined) {
        bid.set(b.id, (x = this.bidIds.length));
        this.bidIds.push(b.id);
        this.rivalFirst.push(b.side === "rival");
      }
      return x;
    });
    for (const [e, owners] of ctx.groupsOf) {
      const bids = owners.map((b) => bid.get(b)!);
      this.claims.set(e, { bids, ids: owners, self: owners.length === 1 && owners[0] === e ? bids[0] : -1 });
    }
    const nb = this.bidIds.length;
    this.itself = new Uint8Array(nb);
    this.group = new Uint8Array(nb);
    this.words = new Uint8Array(nb);
  }

  /** The record of `s`, made now unless the one kept was made from this very payload. */
  slotFor(s: Payload): number {
    const at = this.slotOf.get(s.id);
    if (at !== undefined && this.refs[at] === s) return at;
    if (at !== undefined) {
      this.refs[at] = null;
      this.stale++;
    }
    const k = this.record(s);
    this.slotOf.set(s.id, k);
    return k;
  }

  /** The payload record `k` was made from. */
  payload(k: number): Payload {
    return this.refs[k]!;
  }

  /** Whether record `k` was made from this very payload. */
  holds(k: number, s: Payload): boolean {
    return this.refs[k] === s;
  }

  /**
   * The records of a list's samples by their place in it, -1 where not yet
   * looked up: the ones found for the same list last time, as a view change
   * computes over the same samples again. Each is checked before it is used.
   */
  slotsOf(list: Payload[]): Int32Array {
    if (list !== this.lastList || this.lastSlots.length !== list.length) {
      this.lastList = list;
      this.lastSlots = new Int32Array(list.length).fill(-1);
    }
    return this.lastSlots;
  }

  /** Record `k`'s bits of brand `i` of the context (NAMED, WITH_MODELS, CHOSEN_FIRST, tone code above TONE_SHIFT). */
  brandBits(k: number, i: number): number {
    return this.flags[k * this.n + i];
  }

  /** Record `k`'s answer flags (OWN_NAMED, REC_*, CITE_*, tone, banner and side codes). */
  answerFlags(k: number): number {
    return this.meta[k * META + M_FLAGS];
  }

  /** Record `k`'s number `field` of `meta` (M_DAY, M_RANK, M_TONE, M_WORD). */
  field(k: number, field: number): number {
    return this.meta[k * META + field];
  }

  /**
   * Where record `k`'s lists lie in `pool`: cited domains from [0], own
   * sites from [1], [brand index, action] pairs from [2], rivals named
   * themselves from [3] to [4].
   */
  lists(k: number): [number, number, number, number, number] {
    const m = this.meta;
    const at = k * META;
    const domains = m[at + M_START];
    const owned = domains + m[at + M_DOMAINS];
    const pairs = owned + m[at + M_OWN];
    const rivals = pairs + 2 * m[at + M_ACTIONS];
    return [domains, owned, pairs, rivals, rivals + m[at + M_RIVALS]];
  }

  /** Whether `pool` holds `x` from `from` to `to`. */
  listHolds(from: number, to: number, x: number): boolean {
    for (let j = from; j < to; j++) if (this.pool[j] === x) return true;
    return false;
  }

  /** The brand id of a distinct brand index, as records store brands. */
  brandId(x: number): number {
    return this.bidIds[x];
  }

  private intern(names: string[], ids: Map<string, number>, name: string): number {
    let x = ids.get(name);
    if (x === undefined) {
      ids.set(name, (x = names.length));
      names.push(name);
    }
    return x;
  }

  /**
   * Puts the domains `links` cite (with `own`, the own sites among them) in
   * the pool, each once per record (`stamp`); returns how many. The pool has
   * room for them already.
   */
  private listDomains(links: unknown[], stamp: number, own: boolean): number {
    const start = this.used;
    for (const l of links) {
      if (!l || typeof l !== "object" || (own && (l as Link).target !== true)) continue;
      const d = linkDomain(l as Link);
      if (!d) continue;
      const x = this.domain(d);
      // `domain` may grow the marks: read them after it.
      const marks = own ? this.seenOwn : this.seen;
      if (marks[x] === stamp) continue;
      marks[x] = stamp;
      this.pool[this.used++] = x;
    }
    return this.used - start;
  }

  /** The number of domain `d`, with room for it in the arrays that mark the domains a record met. */
  private domain(d: string): number {
    let x = this.domainIds.get(d);
    if (x === undefined) {
      this.domainIds.set(d, (x = this.domainNames.length));
      this.domainNames.push(d);
      this.seen = grown(this.seen, x + 1);
      this.seenOwn = grown(this.seenOwn, x + 1);
    }
    return x;
  }

  // The one place the claim, link, ranking and judge rules are applied: the
  // counts and the drill-down lists both read what it kept.
  private record(s: Payload): number {
    const k = this.count++;
    const n = this.n;
    this.flags = grown(this.flags, (k + 1) * n);
    this.meta = grown(this.meta, (k + 1) * META);
    this.refs[k] = s;
    const { itself, group, words } = this;
    itself.fill(0);
    group.fill(0);
    words.fill(0);
    const start = this.used;
    // [brand index, action] pairs once per answer, and the rivals named themselves, in the order met.
    const pairs: number[] = [];
    const selfOrder: number[] = [];
    for (const c of Array.isArray(s.entities) ? s.entities : []) {
      if (!Array.isArray(c)) continue;
      const entity = typeof c[0] === "number" ? c[0] : 0;
      const claim = this.claims.get(entity);
      if (!claim) {
        if (!entity && Array.isArray(c[3])) for (const x of c[3]) for (const b of this.claims.get(x)?.bids ?? []) words[b] |= WORD_BITS[PENDING];
        continue;
      }
      if (claim.self >= 0 && !itself[claim.self]) {
        itself[claim.self] = 1;
        selfOrder.push(claim.self);
      }
      const action = typeof c[1] === "string" ? c[1] : "";
      const tone = typeof c[2] === "string" && TONES.has(c[2]) ? c[2] : PENDING;
      const a = action ? this.intern(this.actionNames, this.actionIds, action) : -1;
      for (const b of claim.bids) {
        group[b] = 1;
        words[b] |= WORD_BITS[tone];
        if (a < 0) continue;
        let met = false;
        for (let j = 0; j < pairs.length && !met; j += 2) met = pairs[j] === b && pairs[j + 1] === a;
        if (!met) pairs.push(b, a);
      }
    }
    const first = s.position && typeof s.position === "object" ? String(s.position.firstBrand ?? "") : "";
    let own = 0;
    let somePending = false;
    for (let i = 0; i < n; i++) {
      const b = this.ctx.brands[i];
      const x = this.bidOf[i];
      let named = itself[x] === 1;
      let withModels = group[x] === 1;
      const p = b.side === "own" ? brandFigures(s, b.id) : undefined;
      let tone: number;
      if (p) {
        named = p.mention === true;
        withModels = named || p.modelMention === true;
        tone = toneCode(p.ownTone);
      } else tone = combinedCode(words[x]);
      const isFirst = first === this.ctx.keys[i];
      const counted = named || withModels || isFirst;
      this.flags[k * n + i] = (counted ? NAMED : 0) | (withModels ? WITH_MODELS : 0) | (isFirst ? CHOSEN_FIRST : 0) | (tone << TONE_SHIFT);
      if (b.side === "own" && counted) own |= OWN_NAMED;
      if (tone === TONE_PENDING) somePending = true;
    }
    // Cited domains and own sites, each once per answer, in the order met.
    const stamp = k + 1;
    const links = Array.isArray(s.links) ? s.links : [];
    const room = this.used + 2 * links.length + pairs.length + selfOrder.length;
    if (room > this.pool.length) this.pool = grown(this.pool, room);
    const domains = this.listDomains(links, stamp, false);
    const owned = this.listDomains(links, stamp, true);
    const pool = this.pool;
    let used = this.used;
    for (const v of pairs) pool[used++] = v;
    let rivals = 0;
    for (const x of selfOrder) {
      if (!this.rivalFirst[x]) continue;
      pool[used++] = x;
      rivals++;
    }
    this.used = used;
    const m = this.meta;
    const at = k * META;
    m[at + M_START] = start;
    m[at + M_DOMAINS] = domains;
    m[at + M_OWN] = owned;
    m[at + M_ACTIONS] = pairs.length / 2;
    m[at + M_RIVALS] = rivals;
    m[at + M_DAY] = typeof s.at === "number" ? this.intern(this.dayNames, this.dayIds, dayOf(s.at)) : -1;
    m[at + M_RANK] = ownRankOf(s, this.ctx);
    const word = judgeWord(s);
    const failed = taskFailed(s);
    const ownTone = toneCode(s.ownTone);
    // The banners count an answer by its judge task, whichever brand waits in it;
    // a failed task is no missing task: said apart, so that neither count holds the other.
    const banner = word === OUTCOME_UNKNOWN ? BANNER_UNKNOWN
      : word === UNJUDGED && (s.rec === null || s.ownTone === PENDING || somePending) ? (failed ? BANNER_FAILED : BANNER_OPEN) : 0;
    const judged = s.rec !== null && s.rec !== undefined;
    m[at + M_FLAGS] = own | (s.rec === null ? REC_UNDECIDED : 0) | (judged ? REC_JUDGED : 0) | (s.rec === true ? REC_YES : 0)
      | (judged && (s.rec === true || s.mention === true || s.modelMention === true) ? REC_DECIDED : 0)
      | (s.cite !== null && s.cite !== undefined ? CITE_JUDGED : 0) | (s.cite === true ? CITE_YES : 0)
      | (s.mention === true ? MENTIONED : 0) | (failed ? TASK_FAILED : 0)
      | (ownTone << OWN_TONE_SHIFT) | (banner << BANNER_SHIFT) | (sideOf(s) << SIDE_SHIFT);
    m[at + M_WORD] = this.intern(this.wordNames, this.wordIds, word);
    m[at + M_TONE] = typeof s.ownTone === "string" && s.ownTone ? this.intern(this.toneNames, this.toneIds, s.ownTone === PENDING ? word : s.ownTone) : -1;
    return k;
  }
}

let kept: Kept | null = null;

/**
 * The kept records for a computation with context `ctx`: the ones kept
 * when they were made under the same catalogue, else a new store. A store
 * mostly of records whose payloads were replaced starts over too.
 */
export function keptFor(ctx: Context): Kept {
  const key = recordKey(ctx);
  if (!kept || kept.key !== key || kept.stale > kept.count / 2 + 4096) kept = new Kept(ctx, key);
  return kept;
}
