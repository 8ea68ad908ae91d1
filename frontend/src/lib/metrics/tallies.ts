import type { Payload } from "../types";
import { lazyList, type ActionFigure, type Count, type DayPoint, type EntityFigure, type ListPosition, type Overview, type Parts, type Rate } from "./figures";
import { BANNER_SHIFT, CHOSEN_FIRST, CITE_JUDGED, CITE_YES, grown, M_ACTIONS, M_DAY, M_DOMAINS, M_FLAGS, M_OWN, M_RANK, M_RIVALS, M_START, M_TONE, M_WORD, MENTIONED, META, NAMED, OWN_NAMED, OWN_TONE_SHIFT, REC_DECIDED, REC_JUDGED, REC_UNDECIDED, REC_YES, SIDE_SHIFT, TASK_FAILED, TONE_NONE, TONE_PENDING, TONE_POSITIVE, TONE_SHIFT, WITH_MODELS, type Context, type Kept } from "./records";
import { JUDGE_WORDS, JUDGING, PENDING, UNJUDGED, WAITING } from "./words";

// What a set of answers adds up to, as counts only: a tally is filled one
// record at a time in list order, and any number of tallies merge into one
// set of figures. A year's presets then merge the tallies kept per day
// instead of reading every answer again (`Spans` in days.ts).

/** The judge words a tally counts apart: every word `judgeWord` can give. */
export const WORDS = JUDGE_WORDS.length;
// A judged rate in a tally: hits, total, undecided, held by a judge task,
// decided, failed, then per judge word (by its kept number) the undecided
// answers and the record of the first of them in list order (-1: none), as a
// rate's words are listed in the order they were first met.
const R_PENDING = 2, R_HELD = 3, R_DECIDED = 4, R_FAILED = 5, R_STATES = 6, R_FIRST = 6 + WORDS, JUDGED = 6 + 2 * WORDS;
// A tally's counts: plain rates are hits and total.
const T_ANSWERED = 0, T_OWN_MENTION = 1, T_OWN_REC = 3, T_OWN_CITE = T_OWN_REC + JUDGED, T_OWN_POSITIVE = T_OWN_CITE + 2;
const T_RIVAL = T_OWN_POSITIVE + JUDGED, T_ACTIONS_PENDING = T_RIVAL + 2;
/** Per banner (结果未知, no judge task, a failed task) its answers by side (SIDE_PARTS). */
const T_SIDES = T_ACTIONS_PENDING + JUDGED;
const T_RANK = T_SIDES + 9, T_VOICE = T_RANK + 2, T_BRANDS = T_VOICE + 1;
// Per brand of the context, from T_BRANDS on.
const B_MENTION = 0, B_WITH_MODELS = 2, B_FIRST = 4, B_VOICE = 6, B_TONE = 7, B_SIZE = 7 + JUDGED;

/** What every tally of one computation shares: the brands' sides and which parts are counted. */
export interface Shape { n: number; rivals: boolean[]; ownIds: Set<number>; parts: Required<Parts> }

export function shapeOf(ctx: Context, parts: Required<Parts>): Shape {
  return { n: ctx.brands.length, rivals: ctx.brands.map((b) => b.side !== "own"), ownIds: new Set(ctx.brands.filter((b) => b.side === "own").map((b) => b.id)), parts };
}

const bump1 = (m: Map<number, number>, x: number, by = 1) => m.set(x, (m.get(x) ?? 0) + by);

export class Tally {
  readonly c: Int32Array;
  tones: Map<number, number> | null = null;
  domains: Map<number, number> | null = null;
  ownSites: Map<number, number> | null = null;
  /** Per own brand's distinct index, per action number: [answers, the first one's record]. */
  actions: Map<number, Map<number, [number, number]>> | null = null;
  actionTotals: Map<number, number> | null = null;
  days: Map<number, { answered: number; ownMention: number; rivals: Map<number, number> }> | null = null;
  /** The records each banner counts (结果未知, no judge task, a failed task), in list order. */
  readonly banners: [number[], number[], number[]] = [[], [], []];

  constructor(private shape: Shape) {
    this.c = new Int32Array(T_BRANDS + shape.n * B_SIZE);
    for (const at of [T_OWN_REC, T_OWN_POSITIVE, T_ACTIONS_PENDING]) this.c.fill(-1, at + R_FIRST, at + JUDGED);
    for (let i = 0; i < shape.n; i++) this.c.fill(-1, T_BRANDS + i * B_SIZE + B_TONE + R_FIRST, T_BRANDS + (i + 1) * B_SIZE);
  }

  private count(at: number, yes: boolean): void {
    this.c[at + 1]++;
    if (yes) this.c[at]++;
  }

  /** An undecided answer of the judged rate at `at`: `undecided` as counts. */
  private wait(at: number, k: number, w: number, word: string, failed: boolean): void {
    const c = this.c;
    c[at + R_PENDING]++;
    c[at + R_STATES + w]++;
    if (c[at + R_FIRST + w] < 0) c[at + R_FIRST + w] = k;
    if (word === WAITING || word === JUDGING) c[at + R_HELD]++;
    if (failed && word === UNJUDGED) c[at + R_FAILED]++;
  }

  /** Adds answer `k` of `kept`; the answers of one tally are added in list order. */
  add(kept: Kept, k: number): void {
    const c = this.c;
    const { n, rivals, ownIds, parts } = this.shape;
    const meta = kept.meta;
    const at = k * META;
    const flags = meta[at + M_FLAGS];
    const w = meta[at + M_WORD];
    const word = kept.wordNames[w];
    const failed = (flags & TASK_FAILED) !== 0;
    c[T_ANSWERED]++;
    this.count(T_OWN_MENTION, (flags & OWN_NAMED) !== 0);
    // An answer naming the own side waits for its recommendation to be judged.
    if (flags & REC_UNDECIDED) this.wait(T_OWN_REC, k, w, word, failed);
    else if (flags & REC_JUDGED) {
      this.count(T_OWN_REC, (flags & REC_YES) !== 0);
      if (flags & REC_DECIDED) c[T_OWN_REC + R_DECIDED]++;
    }
    if (flags & CITE_JUDGED) this.count(T_OWN_CITE, (flags & CITE_YES) !== 0);
    const tone = meta[at + M_TONE];
    if (tone >= 0) {
      bump1((this.tones ??= new Map()), tone);
      const own = (flags >> OWN_TONE_SHIFT) & 3;
      if (own === TONE_PENDING) this.wait(T_OWN_POSITIVE, k, w, word, failed);
      else if (own !== TONE_NONE) this.count(T_OWN_POSITIVE, own === TONE_POSITIVE);
    }
    const banner = (flags >> BANNER_SHIFT) & 3;
    if (banner) {
      this.banners[banner - 1].push(k);
      c[T_SIDES + 3 * (banner - 1) + ((flags >> SIDE_SHIFT) & 3)]++;
    }
    const rank = meta[at + M_RANK];
    if (rank) {
      c[T_RANK] += rank;
      c[T_RANK + 1]++;
    }
    let rival = false;
    const bits = kept.flags;
    for (let i = 0; i < n; i++) {
      const e = T_BRANDS + i * B_SIZE;
      const b = bits[k * n + i];
      const tone = b >> TONE_SHIFT;
      if (tone !== TONE_NONE) {
        if (tone === TONE_PENDING) this.wait(e + B_TONE, k, w, word, failed);
        else this.count(e + B_TONE, tone === TONE_POSITIVE);
      }
      this.count(e + B_MENTION, (b & NAMED) !== 0);
      this.count(e + B_WITH_MODELS, (b & WITH_MODELS) !== 0);
      this.count(e + B_FIRST, (b & CHOSEN_FIRST) !== 0);
      if (b & WITH_MODELS) {
        c[e + B_VOICE]++;
        c[T_VOICE]++;
        if (rivals[i]) rival = true;
      }
    }
    this.count(T_RIVAL, rival);
    const pool = kept.pool;
    const domains = meta[at + M_START];
    const owned = domains + meta[at + M_DOMAINS];
    const pairs = owned + meta[at + M_OWN];
    const ends = pairs + 2 * meta[at + M_ACTIONS];
    if (parts.actions) {
      let waits = false;
      // Two own brands with one action are one answer of that action: an action is one number.
      const met: number[] = [];
      for (let j = pairs; j < ends; j += 2) {
        const bx = pool[j], a = pool[j + 1];
        if (!ownIds.has(kept.brandId(bx))) continue;
        let m = (this.actions ??= new Map()).get(bx);
        if (!m) this.actions.set(bx, (m = new Map()));
        const had = m.get(a);
        if (had) had[0]++;
        else m.set(a, [1, k]);
        if (!met.includes(a)) {
          met.push(a);
          bump1((this.actionTotals ??= new Map()), a);
        }
        if (kept.actionNames[a] === PENDING) waits = true;
      }
      if (waits) this.wait(T_ACTIONS_PENDING, k, w, word, failed);
    }
    if (parts.domains) for (let j = domains; j < owned; j++) bump1((this.domains ??= new Map()), pool[j]);
    for (let j = owned; j < pairs; j++) bump1((this.ownSites ??= new Map()), pool[j]);
    const day = meta[at + M_DAY];
    if (parts.days && day >= 0) {
      const days = (this.days ??= new Map());
      let p = days.get(day);
      if (!p) days.set(day, (p = { answered: 0, ownMention: 0, rivals: new Map() }));
      p.answered++;
      if (flags & MENTIONED) p.ownMention++;
      const end = ends + meta[at + M_RIVALS];
      for (let j = ends; j < end; j++) bump1(p.rivals, kept.brandId(pool[j]));
    }
  }
}

/** `a` with `by` more at `x`, grown to `size` first where it is too short. */
function counted(a: Int32Array, x: number, size: number, by: number): Int32Array {
  if (x >= a.length) a = grown(a, Math.max(size, x + 1));
  a[x] += by;
  return a;
}

/** A rate's undecided answers per judge word, with the list place of the first met, until `finish` names them. */
interface Waits { rate: Rate; counts: number[]; first: number[] }

/**
 * One set of figures, merged from tallies. A figure's ids are listed from
 * the set's members when read, by the same records the counts read; what is
 * listed while counting (the banners' answers, the order words and actions
 * were first met) is put in list order by `rank`, a record's place in the list.
 */
export class Sums {
  readonly o: Overview;
  private figures: EntityFigure[];
  private voiceTotal = 0;
  private actions = new Map<number, Map<string, Count>>();
  private actionTotals = new Map<string, Count>();
  /** Where each action count was first met, to list a brand's actions in that order. */
  private actionFirst = new Map<Count, number>();
  // Answers per kept number of an own tone, a cited domain, an own site.
  private tones: Int32Array = new Int32Array(0);
  private domains: Int32Array = new Int32Array(0);
  private ownSites: Int32Array = new Int32Array(0);
  private days = new Map<number, DayPoint>();
  private waits = new Map<Rate, Waits>();
  private banners: [number[], number[], number[]] = [[], [], []];
  /** The figures whose ids `finish` makes listable: plain objects until then. */
  private listed: [object, () => number[]][] = [];

  /**
   * `members` lists the answers merged, in list order; it is called only
   * when a list is read. `rank` gives each record's place in `list`.
   */
  constructor(private ctx: Context, private parts: Required<Parts>, private members: () => Payload[], private kept: Kept,
    private list: Payload[], private rank: ArrayLike<number>) {
    const flagged = (bit: number) => () => this.select((k) => (kept.answerFlags(k) & bit) !== 0);
    const brand = (i: number, yes: (bits: number) => boolean) => () => this.select((k) => yes(kept.brandBits(k, i)));
    const never = () => [];
    const rivals = ctx.brands.map((b) => b.side !== "own");
    this.o = {
      answered: 0, ownMention: this.rate(flagged(OWN_NAMED)),
      ownRec: this.rate(flagged(REC_YES), { pending: 0, held: 0, states: {}, decided: 0 }),
      ownCite: this.rate(flagged(CITE_YES)),
      ownPositive: this.rate(() => this.select((k) => ((kept.answerFlags(k) >> OWN_TONE_SHIFT) & 3) === TONE_POSITIVE), { pending: 0, held: 0, states: {} }),
      rivalNamed: this.rate(() => this.select((k) => rivals.some((rival, i) => rival && (kept.brandBits(k, i) & WITH_MODELS) !== 0))),
      open: [], unknown: [], failed: [], openSides: [0, 0, 0], unknownSides: [0, 0, 0], failedSides: [0, 0, 0], entities: [], tones: [], actionKeys: [], actions: [],
      actionsPending: this.rate(never, { pending: 0, held: 0, states: {} }),
      allDomains: [], domains: [], ownSiteLinks: [], days: [],
      ownListPosition: this.later<ListPosition>({ sum: 0, count: 0 }, () => this.select((k) => kept.field(k, M_RANK) > 0)),
    } as Omit<Overview, "answeredIds"> as Overview;
    this.figures = ctx.brands.map((e, i) => ({
      entity: e.id, name: e.name, side: e.side, voice: 0, voiceShare: 0,
      mention: this.rate(brand(i, (b) => (b & NAMED) !== 0)), withModels: this.rate(brand(i, (b) => (b & WITH_MODELS) !== 0)),
      first: this.rate(brand(i, (b) => (b & CHOSEN_FIRST) !== 0)),
      tone: this.rate(brand(i, (b) => b >> TONE_SHIFT === TONE_POSITIVE), { pending: 0, held: 0, states: {} }),
    }));
    for (const b of ctx.brands) if (b.side === "own") this.actions.set(b.id, new Map());
  }

  // What a count's answers hold, by the kept number of its key: made once per count, not per sample.
  private toneIs = (x: number) => (k: number) => this.kept.field(k, M_TONE) === x;
  private cites = (x: number) => (k: number) => {
    const at = this.kept.lists(k);
    return this.kept.listHolds(at[0], at[1], x);
  };
  private citesOwn = (x: number) => (k: number) => {
    const at = this.kept.lists(k);
    return this.kept.listHolds(at[1], at[2], x);
  };
  /** Answers with action `a` on brand index `bx` (-1: on any own brand). */
  private actionIs = (bx: number, a: number) => (k: number) => {
    const kept = this.kept;
    const at = kept.lists(k);
    for (let j = at[2]; j < at[3]; j += 2) {
      if (kept.pool[j + 1] !== a) continue;
      if (bx >= 0 ? kept.pool[j] === bx : this.actions.has(kept.brandId(kept.pool[j]))) return true;
    }
    return false;
  };

  private rate(list: () => number[], extra: Partial<Rate> = {}): Rate {
    return this.later<Rate>({ hits: 0, total: 0, ...extra }, list);
  }

  private later<T extends { ids: number[] }>(o: Omit<T, "ids">, list: () => number[]): T {
    this.listed.push([o, list]);
    return o as T;
  }

  private added: Payload[] | null = null;

  /** The answers merged, listed when a first list is read, kept for the next. */
  private answers(): Payload[] {
    return (this.added ??= this.members());
  }

  /** The ids of the answers merged whose record `yes` holds for, in list order. */
  private select(yes: (k: number) => boolean): number[] {
    const out: number[] = [];
    for (const s of this.answers()) if (yes(this.kept.slotFor(s))) out.push(s.id);
    return out;
  }

  /** `by` more answers under `key`, first met at list place `first`; the count's ids are the answers that name action `a` of brand index `bx` (-1: any brand). */
  private bump(m: Map<string, Count>, key: string, bx: number, a: number, by: number, first: number): void {
    let c = m.get(key);
    if (!c) {
      const holds = this.actionIs(bx, a);
      m.set(key, (c = this.later<Count>({ key, count: 0 }, () => this.select(holds))));
    }
    c.count += by;
    const was = this.actionFirst.get(c);
    if (was === undefined || first < was) this.actionFirst.set(c, first);
  }

  /** The counts of `counted` by kept number, named by `names`; each count's ids are the answers `holds(number)` is true of. */
  private counts(counted: Int32Array, names: string[], holds: (x: number) => (k: number) => boolean): Count[] {
    const out: Count[] = [];
    for (let x = 0; x < counted.length; x++) {
      if (!counted[x]) continue;
      const yes = holds(x);
      out.push(this.later<Count>({ key: names[x], count: counted[x] }, () => this.select(yes)));
    }
    return out;
  }

  private plain(r: Rate, c: Int32Array, at: number): void {
    r.hits += c[at];
    r.total += c[at + 1];
  }

  private judged(r: Rate, c: Int32Array, at: number): void {
    this.plain(r, c, at);
    if (c[at + R_DECIDED]) r.decided = (r.decided ?? 0) + c[at + R_DECIDED];
    if (!c[at + R_PENDING]) return;
    r.pending = (r.pending ?? 0) + c[at + R_PENDING];
    if (c[at + R_HELD]) r.held = (r.held ?? 0) + c[at + R_HELD];
    if (c[at + R_FAILED]) r.failed = (r.failed ?? 0) + c[at + R_FAILED];
    let w = this.waits.get(r);
    if (!w) this.waits.set(r, (w = { rate: r, counts: Array(WORDS).fill(0), first: Array(WORDS).fill(Infinity) }));
    for (let x = 0; x < WORDS; x++) {
      const n = c[at + R_STATES + x];
      if (!n) continue;
      w.counts[x] += n;
      w.first[x] = Math.min(w.first[x], this.rank[c[at + R_FIRST + x]]);
    }
  }

  private table(into: Int32Array, from: Map<number, number> | null, size: number): Int32Array {
    if (from) for (const [x, n] of from) into = counted(into, x, size, n);
    return into;
  }

  /** Adds what tally `t` counted (its answers among this set's members). */
  merge(t: Tally): void {
    const { o, kept, parts } = this;
    const c = t.c;
    if (!c[T_ANSWERED]) return;
    o.answered += c[T_ANSWERED];
    this.plain(o.ownMention, c, T_OWN_MENTION);
    this.judged(o.ownRec, c, T_OWN_REC);
    this.plain(o.ownCite, c, T_OWN_CITE);
    this.judged(o.ownPositive, c, T_OWN_POSITIVE);
    this.plain(o.rivalNamed, c, T_RIVAL);
    this.tones = this.table(this.tones, t.tones, kept.toneNames.length);
    const sides = [o.unknownSides, o.openSides, o.failedSides];
    for (let b = 0; b < 3; b++) {
      for (let i = 0; i < 3; i++) sides[b][i] += c[T_SIDES + 3 * b + i];
      for (const k of t.banners[b]) this.banners[b].push(k);
    }
    o.ownListPosition.sum += c[T_RANK];
    o.ownListPosition.count += c[T_RANK + 1];
    this.voiceTotal += c[T_VOICE];
    this.figures.forEach((e, i) => {
      const at = T_BRANDS + i * B_SIZE;
      this.plain(e.mention, c, at + B_MENTION);
      this.plain(e.withModels, c, at + B_WITH_MODELS);
      this.plain(e.first, c, at + B_FIRST);
      e.voice += c[at + B_VOICE];
      this.judged(e.tone, c, at + B_TONE);
    });
    if (parts.actions) {
      for (const [bx, m] of t.actions ?? []) {
        const into = this.actions.get(kept.brandId(bx))!;
        for (const [a, [n, first]] of m) this.bump(into, kept.actionNames[a], bx, a, n, this.rank[first]);
      }
      for (const [a, n] of t.actionTotals ?? []) this.bump(this.actionTotals, kept.actionNames[a], -1, a, n, 0);
      this.judged(o.actionsPending, c, T_ACTIONS_PENDING);
    }
    if (parts.domains) this.domains = this.table(this.domains, t.domains, kept.domainNames.length);
    this.ownSites = this.table(this.ownSites, t.ownSites, kept.domainNames.length);
    if (parts.days) {
      for (const [day, d] of t.days ?? []) {
        let p = this.days.get(day);
        if (!p) {
          const name = kept.dayNames[day];
          this.days.set(day, (p = this.later<DayPoint>({ day: name, answered: 0, ownMention: 0, rivalMention: {} }, () => this.select((k) => kept.field(k, M_DAY) === day))));
        }
        p.answered += d.answered;
        p.ownMention += d.ownMention;
        for (const [b, n] of d.rivals) p.rivalMention[b] = (p.rivalMention[b] ?? 0) + n;
      }
    }
  }

  finish(): Overview {
    const { o, kept, rank, list } = this;
    // Listed when read, as a bucket's or a group's banners are not shown: their places in the list, sorted as plain numbers.
    (["unknown", "open", "failed"] as const).forEach((key, b) => lazyList(o, key, () => Array.from(Int32Array.from(this.banners[b], (k) => rank[k]).sort(), (j) => list[j].id)));
    for (const { rate, counts, first } of this.waits.values()) {
      const words = counts.map((_, x) => x).filter((x) => counts[x] > 0).sort((a, b) => first[a] - first[b]);
      for (const x of words) rate.states![kept.wordNames[x]] = counts[x];
    }
    for (const f of this.figures) f.voiceShare = this.voiceTotal ? f.voice / this.voiceTotal : 0;
    o.entities = [...this.figures].sort((a, b) =>
      (a.side === b.side ? 0 : a.side === "own" ? -1 : 1) || b.mention.hits - a.mention.hits || a.entity - b.entity);
    o.tones = sorted(this.counts(this.tones, kept.toneNames, this.toneIs));
    o.actionKeys = sorted(this.actionTotals).map((c) => c.key);
    const first = (c: Count) => this.actionFirst.get(c)!;
    o.actions = this.ctx.brands.filter((b) => b.side === "own").map((b) => ({
      brand: b.id, name: b.name, counts: Object.fromEntries([...this.actions.get(b.id)!].sort(([, x], [, y]) => first(x) - first(y))),
    }));
    o.allDomains = sorted(this.counts(this.domains, kept.domainNames, this.cites));
    o.domains = o.allDomains.slice(0, 15);
    o.ownSiteLinks = sorted(this.counts(this.ownSites, kept.domainNames, this.citesOwn), 15);
    o.days = [...this.days.values()].sort((a, b) => (a.day < b.day ? -1 : 1));
    lazyList(o, "answeredIds", () => this.answers().map((s) => s.id));
    for (const [x, list] of this.listed) lazyList(x, "ids", list);
    return o;
  }
}

export const allParts = (p: Parts): Required<Parts> => ({ actions: p.actions !== false, domains: p.domains !== false, days: p.days !== false });

export function sorted(m: Map<string, Count> | Count[], limit = Infinity): Count[] {
  return [...m.values()].sort((a, b) => b.count - a.count || (a.key < b.key ? -1 : 1)).slice(0, limit);
}
