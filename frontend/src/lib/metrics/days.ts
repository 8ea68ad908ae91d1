// Sums kept per local day (and per day and group), merged for a range.
import { sampleTime } from "../filters";
import type { Entity, Payload } from "../types";
import type { Parts } from "./figures";
import { contextOf, keptFor, type Context, type Kept } from "./records";
import { shapeOf, type Shape, type Sums, Tally } from "./tallies";

/**
 * At most this many tallies of one breakdown's groups are kept: where days
 * times groups is more, a tally covers a few days, and a range's partial
 * blocks are counted answer by answer.
 */
const MAX_GROUP_TALLIES = 4096;

/** The answers of one or more local days, in list order, with their times and what they add up to once asked for. */
interface Block {
  recs: Int32Array;
  times: Float64Array;
  /** The earliest and latest time among them: a range holding both takes the block whole. */
  lo: number;
  hi: number;
  tally: Tally | null;
  /** A group block's tallies by group, and the day blocks it was made of. */
  groups: Map<string, Tally> | null;
  days: Block[];
}

function block(recs: ArrayLike<number>, times: ArrayLike<number>, days: Block[] = []): Block {
  let lo = Infinity, hi = -Infinity;
  for (let i = 0; i < times.length; i++) {
    if (times[i] < lo) lo = times[i];
    if (times[i] > hi) hi = times[i];
  }
  return { recs: Int32Array.from(recs), times: Float64Array.from(times), lo, hi, tally: null, groups: null, days };
}

const sameRecords = (a: Int32Array, b: Int32Array) => a.length === b.length && a.every((k, i) => k === b[i]);

/** The local day holding `t`, as [start, end) in seconds; null where the calendar has no such date. */
function dayAround(t: number): [number, number] | null {
  const d = new Date(t * 1000);
  const start = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / 1000;
  const end = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime() / 1000;
  return Number.isFinite(start) && Number.isFinite(end) && start <= t && t < end ? [start, end] : null;
}

/** A breakdown's groups over the list: their keys in first-met order, each answer's key, and tallies per block of days. */
interface GroupIndex { keys: string[]; keyOf: string[]; size: number; blocks: Block[] }

/**
 * The pass that finds each answer's record and local day, for `Spans`:
 * made in one step, or a slice at a time (`step`) between other work, as
 * the store makes a year's ahead. Between slices a held sample may be read
 * again from a newer payload, which sets its record for this list's aside
 * (`Kept.stale` counts such changes): the records found before are checked
 * once the pass ends, and found again where they changed, so the index is
 * the one a single step would have made.
 */
export class DayIndex {
  private j = 0;
  readonly ks: Int32Array;
  /** Per local day start, the places in the list of its answers and their times; the loose ones apart. */
  private days = new Map<number, { at: number[]; times: number[] }>();
  private looseAt: { at: number[]; times: number[] } = { at: [], times: [] };
  // Local midnights fall on quarter hours: one date look-up per quarter hour met, not per answer.
  private quarters = new Map<number, [number, number] | null>();
  private stale: number;

  constructor(readonly list: Payload[], readonly kept: Kept) {
    this.ks = new Int32Array(list.length).fill(-1);
    this.stale = kept.stale;
  }

  /** Goes on with the pass until the clock passes `until` (a thousand answers at least); true once it has ended. */
  step(until: number): boolean {
    const { list, kept, ks } = this;
    const at = kept.slotsOf(list);
    const from = this.j;
    for (let j = from; j < list.length; j++) {
      if ((j & 1023) === 1023 && j > from && performance.now() > until) {
        this.j = j;
        return false;
      }
      const s = list[j];
      if (s.state !== "done") continue;
      const t = sampleTime(s);
      if (t === null) continue;
      let k = at[j];
      if (k < 0 || !kept.holds(k, s)) at[j] = k = kept.slotFor(s);
      ks[j] = k;
      const q = Math.floor(t / 900);
      let day = this.quarters.get(q);
      if (day === undefined) this.quarters.set(q, (day = dayAround(t)));
      if (day && !(day[0] <= t && t < day[1])) day = dayAround(t);
      let into = day ? this.days.get(day[0]) : this.looseAt;
      if (!into) this.days.set(day![0], (into = { at: [], times: [] }));
      into.at.push(j);
      into.times.push(t);
    }
    this.j = list.length;
    return true;
  }

  /** The records by place and the answers by day, once the pass has ended. */
  finish(): { ks: Int32Array; byDay: Map<number, { recs: Int32Array; times: number[] }>; loose: { recs: Int32Array; times: number[] } } {
    const { list, kept, ks } = this;
    if (kept.stale !== this.stale) {
      const at = kept.slotsOf(list);
      for (let j = 0; j < ks.length; j++) if (ks[j] >= 0 && !kept.holds(ks[j], list[j])) at[j] = ks[j] = kept.slotFor(list[j]);
      this.stale = kept.stale;
    }
    const recs = (d: { at: number[]; times: number[] }) => ({ recs: Int32Array.from(d.at, (j) => ks[j]), times: d.times });
    return { ks, byDay: new Map([...this.days].map(([day, d]) => [day, recs(d)])), loose: recs(this.looseAt) };
  }
}

/**
 * The answered samples of one list (the overview's scoped list) by local
 * day, with a tally per day and per day and group, made when first asked
 * for and kept. A new list keeps the blocks of every day whose answers are
 * the very same records in the same order; the others are made again.
 */
export class Spans {
  readonly rank: Int32Array;
  readonly days: Block[] = [];
  /** Answers whose time no local day holds: counted one by one. */
  readonly loose: Block;
  private groupings = new Map<string, GroupIndex>();
  /** The record of each answered sample of the list by its place, -1 for the rest. */
  private ks: Int32Array;

  /** The groups of the lists before, whose blocks of unchanged days this list takes over. */
  private earlier: Map<string, GroupIndex>;

  constructor(readonly list: Payload[], readonly kept: Kept, private shape: Shape, private groupShape: Shape, before: Spans | null, pass: DayIndex | null = null) {
    // A list summed ahead (no groups yet) passes on the groups of the one before it.
    this.earlier = new Map([...(before?.earlier ?? []), ...(before?.groupings ?? [])]);
    const index = pass?.list === list && pass.kept === kept ? pass : new DayIndex(list, kept);
    index.step(Infinity);
    const { ks, byDay, loose } = index.finish();
    this.ks = ks;
    this.rank = new Int32Array(kept.count);
    for (let j = 0; j < ks.length; j++) if (ks[j] >= 0) this.rank[ks[j]] = j;
    const made = new Map((before?.days ?? []).map((b) => [b.lo, b]));
    for (const start of [...byDay.keys()].sort((a, b) => a - b)) {
      const d = byDay.get(start)!;
      const fresh = block(d.recs, d.times);
      const old = made.get(fresh.lo);
      this.days.push(old && sameRecords(old.recs, fresh.recs) ? old : fresh);
    }
    this.loose = block(loose.recs, loose.times);
  }

  /** Lets the groups of the lists before go, once a next list has taken them over. */
  forget(): void {
    this.earlier.clear();
  }

  /** The groups of `grouping` over the list's answers, with their blocks (kept from the list before where unchanged). */
  groups(grouping: Grouping): GroupIndex {
    let g = this.groupings.get(grouping.name);
    if (g) return g;
    const seen = new Set<string>();
    const keyOf: string[] = [];
    for (let j = 0; j < this.list.length; j++) {
      const s = this.list[j];
      if (s.state !== "done") continue;
      const key = grouping.of(s);
      seen.add(key);
      if (this.ks[j] >= 0) keyOf[this.ks[j]] = key;
    }
    const keys = [...seen];
    const size = Math.max(1, Math.ceil((this.days.length * keys.length) / MAX_GROUP_TALLIES));
    const old = this.earlier.get(grouping.name);
    const reused = new Map((old && old.size === size ? old.blocks : []).map((b) => [b.days[0], b]));
    const blocks: Block[] = [];
    for (let i = 0; i < this.days.length; i += size) {
      const days = this.days.slice(i, i + size);
      const was = reused.get(days[0]);
      if (was && was.days.length === days.length && was.days.every((d, x) => d === days[x])) {
        blocks.push(was);
        continue;
      }
      // A block's answers in list order, as a tally is filled.
      const order = days.flatMap((d) => [...d.recs.keys()].map((m) => [d.recs[m], d.times[m]]));
      order.sort((a, b) => this.rank[a[0]] - this.rank[b[0]]);
      blocks.push(block(order.map((x) => x[0]), order.map((x) => x[1]), days));
    }
    this.groupings.set(grouping.name, (g = { keys, keyOf, size, blocks }));
    this.earlier.delete(grouping.name);
    return g;
  }

  /** Makes the days' tallies not made yet, until the clock passes `until` (one at least); true once all are made. */
  tallyDays(until: number): boolean {
    let made = 0;
    for (const b of this.days) {
      if (b.tally) continue;
      if (made++ && performance.now() > until) return false;
      this.dayTally(b);
    }
    return true;
  }

  private dayTally(b: Block): Tally {
    if (!b.tally) {
      const t = new Tally(this.shape);
      for (const k of b.recs) t.add(this.kept, k);
      b.tally = t;
    }
    return b.tally;
  }

  private groupTally(b: Block, keyOf: string[]): Map<string, Tally> {
    if (!b.groups) {
      const groups = new Map<string, Tally>();
      for (const k of b.recs) {
        let t = groups.get(keyOf[k]);
        if (!t) groups.set(keyOf[k], (t = new Tally(this.groupShape)));
        t.add(this.kept, k);
      }
      b.groups = groups;
    }
    return b.groups;
  }

  /** The answers of `b` in [start, end), in list order, as a tally. */
  private part(b: Block, start: number, end: number): Tally {
    const t = new Tally(this.shape);
    for (let m = 0; m < b.recs.length; m++) if (b.times[m] >= start && b.times[m] < end) t.add(this.kept, b.recs[m]);
    return t;
  }

  /** The last range's partial blocks by group: every group of a breakdown asks for the same range. */
  private edges: { b: Block; start: number; end: number; groups: Map<string, Tally> }[] = [];

  /** The answers of group block `b` in [start, end), in list order, as a tally per group. */
  private groupPart(b: Block, start: number, end: number, keyOf: string[]): Map<string, Tally> {
    const met = this.edges.find((e) => e.b === b && e.start === start && e.end === end);
    if (met) return met.groups;
    const groups = new Map<string, Tally>();
    for (let m = 0; m < b.recs.length; m++) {
      if (!(b.times[m] >= start && b.times[m] < end)) continue;
      const k = b.recs[m];
      let t = groups.get(keyOf[k]);
      if (!t) groups.set(keyOf[k], (t = new Tally(this.groupShape)));
      t.add(this.kept, k);
    }
    if (this.edges.length > 4) this.edges.shift();
    this.edges.push({ b, start, end, groups });
    return groups;
  }

  /** The blocks of `blocks` holding an answer in [start, end). */
  private *within(blocks: Block[], start: number, end: number): Generator<Block> {
    let lo = 0, hi = blocks.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (blocks[mid].hi < start) lo = mid + 1;
      else hi = mid;
    }
    for (let i = lo; i < blocks.length && blocks[i].lo < end; i++) yield blocks[i];
    if (this.loose.recs.length) yield this.loose;
  }

  /** Merges into `sums` the answers of [start, end), of group `key` of `grouping` when given. */
  sum(sums: Sums, start: number, end: number, grouping: Grouping | null, key: string | null): void {
    if (!(start < end)) return;
    const g = grouping ? this.groups(grouping) : null;
    const keyOf = g?.keyOf ?? [];
    for (const b of this.within(g?.blocks ?? this.days, start, end)) {
      const whole = b !== this.loose && start <= b.lo && b.hi < end;
      const t = key === null ? (whole ? this.dayTally(b) : this.part(b, start, end))
        : (whole ? this.groupTally(b, keyOf) : this.groupPart(b, start, end, keyOf)).get(key);
      if (t) sums.merge(t);
    }
  }

  /** The answers of [start, end) (of group `key` when given), in list order. */
  members(start: number, end: number, grouping: Grouping | null, key: string | null): Payload[] {
    const keyOf = grouping ? this.groups(grouping).keyOf : [];
    const out: number[] = [];
    if (start < end) for (const b of this.within(this.days, start, end)) {
      for (let m = 0; m < b.recs.length; m++) {
        if (b.times[m] >= start && b.times[m] < end && (key === null || keyOf[b.recs[m]] === key)) out.push(b.recs[m]);
      }
    }
    return out.sort((a, b) => this.rank[a] - this.rank[b]).map((k) => this.kept.payload(k));
  }
}

let spans: Spans | null = null;

/**
 * The day index of `list` under the catalogue of `ctx`, kept for the next
 * computation over the same list (`pass`: the pass over it made ahead).
 */
export function spansFor(list: Payload[], ctx: Context, pass: DayIndex | null = null): Spans {
  const facts = keptFor(ctx);
  if (spans?.list === list && spans.kept === facts) return spans;
  const before = spans?.kept === facts ? spans : null;
  // Days tally every part a range may ask for but the day trend; a group tallies what a group's row shows.
  spans = new Spans(list, facts, shapeOf(ctx, { actions: true, domains: true, days: false }), shapeOf(ctx, GROUP_ONLY), before, pass);
  before?.forget();
  return spans;
}

/** How a breakdown groups answers: `name` tells its groupings apart for the kept sums. */
export interface Grouping { name: string; of: (s: Payload) => string }

/**
 * A set of figures of the answers whose time lies in [start, end), of one
 * group of a grouping when `group` is given. The day trend is not counted,
 * nor a group's actions and domains.
 */
export interface Span { start: number; end: number; parts: Parts; group?: string }

export const GROUP_ONLY: Required<Parts> = { actions: false, domains: false, days: false };

/**
 * Makes the day sums of `list` ahead of the overview, until the clock
 * (`performance.now()`) passes `until`; true once every day's are made. The
 * overview's own list of the same answers then finds its days made.
 */
export function keepDaySums(list: Payload[], entities: Entity[], until: number): boolean {
  const ctx = contextOf(entities);
  const facts = keptFor(ctx);
  if (spans?.list !== list || spans.kept !== facts) {
    // The pass over a year's answers is itself sliced; the index is made of it once it has ended.
    if (ahead?.list !== list || ahead.kept !== facts) ahead = new DayIndex(list, facts);
    if (!ahead.step(until)) return false;
    const pass = ahead;
    ahead = null;
    spansFor(list, ctx, pass);
    return false;
  }
  return spans.tallyDays(until);
}

// The pass of `keepDaySums` under way.
let ahead: DayIndex | null = null;
