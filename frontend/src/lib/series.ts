// Figures over time: a period picked by preset or by dates, cut into hour, day
// or week buckets, with the period of the same length just before it. Every
// bucket, both periods and each group are summed as the overview sums, so a
// point of a chart, a row of a comparison and a card agree on a definition.
import { groupFigures, groupOf, GROUP_PARTS, type BreakdownKey, type GroupFigures } from "./breakdown";
import { dayOf, sampleTime } from "./filters";
import { lazyIds, rateText, spanGroupKeys, spanOverviews, type Count, type Grouping, type Overview, type Parts, type Rate, type Span } from "./metrics";
import type { Entity, Payload } from "./types";

export type Granularity = "hour" | "day" | "week";
export type Preset = "24h" | "7d" | "30d" | "90d" | "custom" | "all";

/**
 * A half-open range of times in seconds: start <= t < end; `days`: it is
 * that many whole local days, chosen by date (a day of a clock change is 23
 * or 25 hours long, and the day before it is its previous period).
 */
export interface Period { start: number; end: number; days?: number }

export const PRESETS: [Preset, string][] = [
  ["24h", "近24小时"], ["7d", "近7天"], ["30d", "近30天"], ["90d", "近90天"], ["custom", "按日期"], ["all", "全部"],
];
export const GRANULARITIES: [Granularity, string][] = [["hour", "按小时"], ["day", "按日"], ["week", "按周"]];

/** More buckets than this make a chart unreadable and a pass over them slow: the unit grows instead. */
export const MAX_BUCKETS = 400;

const HOUR = 3600;
const DAY = 24 * HOUR;
const PRESET_SECONDS: Partial<Record<Preset, number>> = { "24h": 24 * HOUR, "7d": 7 * 24 * HOUR, "30d": 30 * 24 * HOUR, "90d": 90 * 24 * HOUR };

/** Seconds of local midnight starting day `day` ("YYYY-MM-DD"); null when malformed. */
function midnight(day: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return null;
  const t = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime();
  return Number.isFinite(t) ? t / 1000 : null;
}

/**
 * The current period. A rolling preset ends at `now`; "custom" runs over the
 * local days `from` to `to` inclusive (an open end takes the samples' first or
 * last time); "all" spans the samples. Null when there is nothing to span.
 */
export function periodOf(preset: Preset, now: number, samples: Iterable<Payload>, from?: string, to?: string): Period | null {
  const span = PRESET_SECONDS[preset];
  if (span) return { start: now - span, end: now };
  let lo = Infinity;
  let hi = -Infinity;
  const start = preset === "custom" && from ? midnight(from) : null;
  const endDay = preset === "custom" && to ? midnight(to) : null;
  if (start === null || endDay === null) {
    for (const s of samples) {
      const t = sampleTime(s);
      if (t === null) continue;
      if (t < lo) lo = t;
      if (t > hi) hi = t;
    }
  }
  const a = start ?? lo;
  // The day after `to`, through the calendar so a short or long day stays one day.
  const b = endDay !== null ? nextDay(endDay) : hi + 1;
  if (!Number.isFinite(a) || !Number.isFinite(b) || b <= a) return null;
  return start !== null && endDay !== null ? { start: a, end: b, days: Math.round((clock(b) - clock(a)) / DAY) } : { start: a, end: b };
}


/** How far back the previous period lies, on the local clock: its days, or its length. */
const lengthOf = (p: Period) => (p.days !== undefined ? p.days * DAY : p.end - p.start);

/**
 * The period that ends where `p` starts: the same number of local days
 * before a period chosen by date, the same length before any other (a
 * rolling period is a length of time).
 */
export function previousOf(p: Period): Period {
  return { start: p.days !== undefined ? atClock(clock(p.start) - lengthOf(p)) : p.start - (p.end - p.start), end: p.start };
}

function nextDay(t: number): number {
  const d = new Date(t * 1000);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime() / 1000;
}

// Hours follow the local clock, not UTC's: a zone whose offset is not whole
// hours (Kolkata, Chatham) would otherwise cut its hours at :30 or :45 and
// date the first one the day before. A local time is not built from its
// fields (the repeated autumn hour reads the same twice): the clock's
// minutes and seconds are taken off instead, and where the offset changes
// within that span the hour starts at the change.
const offsetAt = (t: number) => new Date(t * 1000).getTimezoneOffset();
const intoHour = (t: number) => {
  const d = new Date(t * 1000);
  return d.getMinutes() * 60 + d.getSeconds();
};

/** The first time in (a, b] with the offset of `b`, the offset at `a` being another: the clock's change. */
function changeIn(a: number, b: number): number {
  const after = offsetAt(b);
  while (b - a > 1) {
    const mid = Math.floor((a + b) / 2);
    if (offsetAt(mid) === after) b = mid;
    else a = mid;
  }
  return b;
}

/** The local clock's reading at `t`, in seconds as if it were UTC's. */
const clock = (t: number) => t - offsetAt(t) * 60;

/**
 * The time the local clock reads `c` (seconds as if UTC's): the first of two
 * where the clock goes back over it, the change itself where the clock
 * jumps over it.
 */
function atClock(c: number): number {
  const f = new Date(c * 1000);
  const t = new Date(f.getUTCFullYear(), f.getUTCMonth(), f.getUTCDate(), f.getUTCHours(), f.getUTCMinutes(), f.getUTCSeconds()).getTime() / 1000;
  // Past a jump the date is moved on by the jump's length: the change lies within it.
  return !Number.isFinite(t) || clock(t) === c ? t : changeIn(t - 4 * HOUR, t);
}

/** Start of the local hour holding `t` (whole seconds). */
function hourOf(t: number): number {
  const s = Math.floor(t);
  const top = s - intoHour(s);
  return offsetAt(top) === offsetAt(s) ? top : changeIn(top, s);
}

/** Start of the local hour after the one starting at `t`. */
function hourAfter(t: number): number {
  const next = t + HOUR - intoHour(t);
  return offsetAt(next) === offsetAt(t) ? next : changeIn(t, next);
}

/** Start of the local hour, day or week (weeks start on Monday) holding `t`. */
function floorTo(t: number, g: Granularity): number {
  if (g === "hour") return hourOf(t);
  const d = new Date(t * 1000);
  const back = g === "week" ? (d.getDay() + 6) % 7 : 0;
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - back).getTime() / 1000;
}

function step(t: number, g: Granularity): number {
  if (g === "hour") return hourAfter(t);
  const d = new Date(t * 1000);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + (g === "week" ? 7 : 1)).getTime() / 1000;
}

export interface Bucket { start: number; end: number; label: string }

function label(t: number, g: Granularity): string {
  const day = dayOf(t);
  if (g === "hour") return `${day} ${String(new Date(t * 1000).getHours()).padStart(2, "0")}时`;
  return g === "week" ? `${day}起一周` : day;
}

/**
 * The buckets covering `p`, the first starting at the unit holding `p.start`.
 * The unit given is coarsened (hour, day, week) until the count fits
 * MAX_BUCKETS; the unit used is returned with them.
 */
export function bucketsOf(p: Period, g: Granularity): { unit: Granularity; buckets: Bucket[] } {
  const order: Granularity[] = ["hour", "day", "week"];
  for (let i = order.indexOf(g); i < order.length; i++) {
    const unit = order[i];
    const buckets: Bucket[] = [];
    for (let t = floorTo(p.start, unit); t < p.end && buckets.length <= MAX_BUCKETS; ) {
      const next = step(t, unit);
      buckets.push({ start: t, end: next, label: label(t, unit) });
      t = next;
    }
    if (buckets.length <= MAX_BUCKETS || unit === "week") return { unit, buckets: buckets.slice(0, MAX_BUCKETS) };
  }
  return { unit: "week", buckets: [] };
}

export interface TimeSeries {
  unit: Granularity;
  buckets: Bucket[];
  /** The figures of each bucket of the current period. */
  current: Overview[];
  /** The figures of the bucket at the same place in the previous period. */
  previous: Overview[];
}

/** A bucket draws brand figures and counts domains for their trend. */
const BUCKET_PARTS: Parts = { actions: false, days: false };

/** The overview page's figures, from the sums kept per day. */
export interface Views {
  /** The current period, and the one before it (empty without a previous period). */
  figures: Overview;
  before: Overview;
  series: TimeSeries;
  /** The current period by channel or model version. */
  groups: GroupFigures[];
}

/** A breakdown as the kept sums group answers. */
const groupings = new Map<BreakdownKey, Grouping>();
function groupingOf(by: BreakdownKey): Grouping {
  let g = groupings.get(by);
  if (!g) groupings.set(by, (g = { name: by, of: (s) => groupOf(s, by) }));
  return g;
}

/**
 * The times each bucket counts: from its start to the next one's, the first
 * from the period's start and the last to its end (the buckets may reach
 * past the period, and a unit coarsened to fit MAX_BUCKETS may leave the
 * last one short of it), so that the buckets add up to the period's figures.
 */
function bucketSpans(p: Period, buckets: Bucket[], parts: Parts): Span[] {
  return buckets.map((b, i) => ({ start: Math.max(p.start, b.start), end: i + 1 < buckets.length ? buckets[i + 1].start : p.end, parts }));
}

const UNIT_CLOCK: Record<Granularity, number> = { hour: HOUR, day: DAY, week: 7 * DAY };

/**
 * The times of the previous period each bucket is drawn beside: the same
 * hours (days, weeks) of the local clock one period earlier, hour by local
 * hour, so that a day of a clock change is drawn beside the day before: its
 * repeated hour beside that day's one hour twice, the hour its clock skips
 * beside none; an hour the clock skipped the day before is a gap, one it
 * repeated counts both. The first and last are cut where the period is, and
 * each to the previous period.
 */
function earlierSpans(p: Period, buckets: Bucket[], unit: Granularity, parts: Parts): Span[] {
  const back = lengthOf(p);
  const before = previousOf(p);
  const size = UNIT_CLOCK[unit];
  const floor = unit === "hour" ? HOUR : DAY;
  return buckets.map((b, i) => {
    const top = Math.floor(clock(b.start) / floor) * floor - back;
    let start = atClock(top);
    let end = atClock(top + size);
    if (i === 0) start = Math.max(start, atClock(clock(p.start) - back));
    if (i === buckets.length - 1) end = atClock(clock(p.end) - back);
    start = Math.max(start, before.start);
    end = Math.min(end, before.end);
    return { start, end: Math.max(start, end), parts };
  });
}

const NOTHING: Span = { start: 0, end: 0, parts: {} };

/**
 * Everything the overview draws for period `p`: its figures, the previous
 * period's, the figures per bucket of both, and the current period per
 * group of `by` (none without it: see `groupsIn`). A bucket of the previous
 * period is the current one's hours of the local clock one period earlier
 * (`earlierSpans`), so a point and the point beside it cover the same
 * hours of the day. A period the calendar cannot cut into buckets (a time
 * past the dates it knows) counts no answer.
 */
export function views(all: Payload[], entities: Entity[], p: Period, g: Granularity, withPrevious: boolean, by: BreakdownKey | null): Views {
  const { unit, buckets } = bucketsOf(p, g);
  const before = previousOf(p);
  const n = buckets.length;
  const cut = n > 0;
  const keys = by ? spanGroupKeys(all, entities, groupingOf(by)) : [];
  const earlier = cut && withPrevious;
  const spans: Span[] = [
    cut ? { start: p.start, end: p.end, parts: { days: false, domains: false } } : NOTHING,
    earlier ? { start: before.start, end: before.end, parts: { actions: false, domains: false, days: false } } : NOTHING,
    ...bucketSpans(p, buckets, BUCKET_PARTS),
    ...(earlier ? earlierSpans(p, buckets, unit, BUCKET_PARTS) : buckets.map(() => NOTHING)),
    ...keys.map((k) => (cut ? { start: p.start, end: p.end, parts: GROUP_PARTS, group: k } : NOTHING)),
  ];
  const out = spanOverviews(all, entities, spans, by ? groupingOf(by) : null);
  return {
    figures: out[0], before: out[1],
    series: { unit, buckets, current: out.slice(2, 2 + n), previous: out.slice(2 + n, 2 + 2 * n) },
    groups: groupFigures(keys, out.slice(2 + 2 * n)),
  };
}

/**
 * The current period's figures per group of `by`, as `views` gives them: a
 * page that changes only its breakdown counts the groups again, not the
 * period, its buckets and the previous period.
 */
export function groupsIn(all: Payload[], entities: Entity[], p: Period, g: Granularity, by: BreakdownKey): GroupFigures[] {
  const grouping = groupingOf(by);
  const keys = spanGroupKeys(all, entities, grouping);
  const cut = bucketsOf(p, g).buckets.length > 0;
  return groupFigures(keys, spanOverviews(all, entities, keys.map((k) => (cut ? { start: p.start, end: p.end, parts: GROUP_PARTS, group: k } : NOTHING)), grouping));
}

/** A rate in percent with one decimal; null for no answers, so a chart leaves a gap instead of drawing zero. */
export function percent(hits: number, total: number): number | null {
  return total ? Math.round((hits / total) * 1000) / 10 : null;
}

/**
 * One point of a trend of shares: the plain percentage when every answer
 * behind it is decided; with undecided answers no value (the line leaves a
 * gap), the text the page gives such a figure, "已判定 d / n（lo – hi）" with
 * the range the undecided answers leave open, or "未判定", and the share of
 * the decided answers alone, which the chart marks apart from the line.
 */
export interface TrendPoint { value: number | null; text?: string; decided?: number }

export function trendPoint(r: Rate): TrendPoint {
  if (!r.pending) return { value: percent(r.hits, r.total) };
  const t = rateText(r);
  if (!t.range) return { value: null, text: t.text };
  return { value: null, text: `${t.text}（${t.range}）`, decided: percent(r.hits, r.total)! };
}

/** Whether a trend has points but none decided throughout: each carries only its decided share. */
export function onlyPartial(points: TrendPoint[]): boolean {
  return points.some((p) => p.decided !== undefined) && points.every((p) => p.value === null);
}

export interface PeriodRow {
  entity: number; name: string; side: string;
  /** [current, previous] in percent; null where the period has no answers. */
  mention: [number | null, number | null];
  voice: [number | null, number | null];
  /** null too where some tones are undecided: such a figure is no percentage, and has no change. */
  positive: [number | null, number | null];
  /** [current, previous]: how an undecided favourable-tone figure reads ("已判定 3 / 5", "未判定"); null when decided. */
  undecided: [string | null, string | null];
}

const decidedPercent = (r: Rate) => (r.pending ? null : percent(r.hits, r.total));

/** Per brand, the mention rate, share of voice and favourable tone of the current period beside the previous one. */
export function comparePeriods(current: Overview, previous: Overview): PeriodRow[] {
  const before = new Map(previous.entities.map((e) => [e.entity, e]));
  return current.entities.map((e) => {
    const b = before.get(e.entity);
    const voice = (o: Overview, f: typeof e | undefined) => (f && o.answered ? Math.round(f.voiceShare * 1000) / 10 : null);
    return {
      entity: e.entity, name: e.name, side: e.side,
      mention: [percent(e.mention.hits, e.mention.total), b ? percent(b.mention.hits, b.mention.total) : null],
      voice: [voice(current, e), voice(previous, b)],
      positive: [decidedPercent(e.tone), b ? decidedPercent(b.tone) : null],
      undecided: [e.tone.pending ? rateText(e.tone).text : null, b?.tone.pending ? rateText(b.tone).text : null],
    };
  });
}

export interface DomainTrend { key: string; count: number; previous: number; ids: number[]; perBucket: number[] }

/**
 * Cited domains ranked by the answers of the current period that cite them,
 * with the previous period's count and the count per bucket for a trend line.
 * An answer counts once per domain however many of its links point there.
 */
export function domainTrends(series: TimeSeries, limit = 20): DomainTrend[] {
  const rows = new Map<string, DomainTrend>();
  // Each row's bucket counts, whose ids are listed only when the row is opened.
  const parts = new Map<string, Count[]>();
  const row = (key: string) => {
    let r = rows.get(key);
    if (!r) {
      const met: Count[] = [];
      parts.set(key, met);
      rows.set(key, (r = lazyIds<DomainTrend>({ key, count: 0, previous: 0, perBucket: series.buckets.map(() => 0) }, () => met.flatMap((d) => d.ids))));
    }
    return r;
  };
  series.current.forEach((o, i) => {
    for (const d of o.allDomains) {
      const r = row(d.key);
      r.count += d.count;
      r.perBucket[i] += d.count;
      parts.get(d.key)!.push(d);
    }
  });
  for (const o of series.previous) for (const d of o.allDomains) if (rows.has(d.key)) row(d.key).previous += d.count;
  return [...rows.values()].sort((a, b) => b.count - a.count || (a.key < b.key ? -1 : 1)).slice(0, limit);
}

/** Current minus previous, in the figures' own unit, one decimal; null when either is missing. */
export function change(current: number | null, previous: number | null): number | null {
  return current === null || previous === null ? null : Math.round((current - previous) * 10) / 10;
}

/** Points of a small trend line through `values`, `width` by `height`, the highest value at the top. */
export function sparkPoints(values: number[], width = 80, height = 20): string {
  if (!values.length) return "";
  const top = Math.max(1, ...values);
  const dx = values.length > 1 ? width / (values.length - 1) : 0;
  return values.map((v, i) => `${Math.round(i * dx * 10) / 10},${Math.round((height - 1 - (v / top) * (height - 2)) * 10) / 10}`).join(" ");
}
