import { describe, expect, it } from "vitest";
import { overview } from "./metrics";
import {
  bucketsOf, comparePeriods, domainTrends, MAX_BUCKETS, onlyPartial, periodOf, previousOf, trendPoint, views, type Granularity, type Period, type Preset,
} from "./series";
import type { Entity, Payload } from "./types";

// Local times, so the cases read the same in every time zone. 2026-03-01 is a Sunday.
const at = (day: number, hour = 12) => new Date(2026, 2, day, hour).getTime() / 1000;
const HOUR = 3600;
const DAY = 24 * HOUR;

const entities: Entity[] = [
  { id: 1, kind: "brand", side: "own", name: "星河" },
  { id: 2, kind: "brand", side: "rival", name: "远山" },
  { id: 3, kind: "model", side: "own", name: "星河 X1", parent: 1 },
  { id: 4, kind: "model", side: "rival", name: "远山 M", parent: 2 },
];
const claim = (entity: number, tone = "中性") => [entity, "提及", tone, [], "", "词表", ""];
const done = (id: number, time: number, p: Partial<Payload> = {}): Payload => ({ id, job: 1, q: 1, state: "done", at: time, ...p });
/** An answer naming only the own model: the payload's brand flag is false, its model flag true. */
const ownModelOnly = (id: number, time: number) => done(id, time, {
  mention: false, modelMention: true, entities: [claim(3, "正向")],
  byBrand: { 1: { mention: false, modelMention: true, ownTone: "正向" } },
});
const rivalOnly = (id: number, time: number, tone = "负向") => done(id, time, {
  mention: false, modelMention: false, entities: [claim(2, tone)],
  byBrand: { 1: { mention: false, modelMention: false, ownTone: "未提及" } },
});
const both = (id: number, time: number) => done(id, time, {
  mention: true, modelMention: false, entities: [claim(1, "负向"), claim(4, "正向")],
  byBrand: { 1: { mention: true, modelMention: false, ownTone: "负向" } },
});

describe("periods", () => {
  const samples = [done(1, at(3, 9)), done(2, at(5, 18)), { id: 3, job: 1, q: 1, state: "queued", at: null, due: at(1, 6) } as Payload];
  const now = at(10);
  it.each<[string, Preset, string | undefined, string | undefined, [number, number] | null]>([
    ["the last day", "24h", undefined, undefined, [now - DAY, now]],
    ["the last week", "7d", undefined, undefined, [now - 7 * DAY, now]],
    ["chosen days, both ends included", "custom", "2026-03-02", "2026-03-04", [at(2, 0), at(5, 0)]],
    ["a chosen start runs to the last sample", "custom", "2026-03-02", undefined, [at(2, 0), at(5, 18) + 1]],
    ["every sample, planned times too", "all", undefined, undefined, [at(1, 6), at(5, 18) + 1]],
  ])("%s", (_, preset, from, to, want) => {
    const p = periodOf(preset, now, samples, from, to);
    expect(p && [p.start, p.end]).toEqual(want);
  });

  it("has nothing to span without samples or with reversed dates", () => {
    expect(periodOf("all", now, [], undefined, undefined)).toBeNull();
    expect(periodOf("custom", now, samples, "2026-03-05", "2026-03-01")).toBeNull();
  });

  it("puts the previous period right before the current one, the same length", () => {
    expect(previousOf({ start: 100, end: 160 })).toEqual({ start: 40, end: 100 });
  });
});

describe("buckets", () => {
  it.each<[string, [number, number], Granularity, Granularity, string[]]>([
    ["days from the day holding the start", [at(1, 15), at(3, 10)], "day", "day", ["2026-03-01", "2026-03-02", "2026-03-03"]],
    ["hours", [at(2, 22), at(3, 1)], "hour", "hour", ["2026-03-02 22时", "2026-03-02 23时", "2026-03-03 00时"]],
    ["weeks start on Monday", [at(1), at(9)], "week", "week", ["2026-02-23起一周", "2026-03-02起一周", "2026-03-09起一周"]],
  ])("%s", (_, [start, end], unit, used, labels) => {
    const b = bucketsOf({ start, end }, unit);
    expect(b.unit).toBe(used);
    expect(b.buckets.map((x) => x.label)).toEqual(labels);
    // Buckets are adjacent and cover the period.
    for (let i = 1; i < b.buckets.length; i++) expect(b.buckets[i].start).toBe(b.buckets[i - 1].end);
    expect(b.buckets[0].start).toBeLessThanOrEqual(start);
    expect(b.buckets[b.buckets.length - 1].end).toBeGreaterThanOrEqual(end);
  });

  it.each<[string, number, Granularity]>([
    ["ninety days of hours become days", 90 * DAY, "day"],
    ["years of days become weeks", 5 * 365 * DAY, "week"],
  ])("%s", (_, span, used) => {
    const b = bucketsOf({ start: at(1), end: at(1) + span }, "hour");
    expect(b.unit).toBe(used);
    expect(b.buckets.length).toBeLessThanOrEqual(MAX_BUCKETS);
  });
});

/**
 * Runs `fn` with the process's local time zone set to `zone`. Node takes a
 * new TZ at once, but only on a process's main thread (a worker thread
 * keeps its zone): the clock is checked against the zone's own calendar, so
 * that a case never passes in another zone.
 */
function inZone<T>(zone: string, fn: () => T): T {
  const before = process.env.TZ;
  process.env.TZ = zone;
  try {
    const read = new Intl.DateTimeFormat("en-CA", { timeZone: zone, year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
    for (const probe of [Date.UTC(2024, 0, 15, 12), Date.UTC(2024, 6, 15, 12)]) {
      const d = new Date(probe);
      const local = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}, ${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
      expect(local, `the clock does not read ${zone}`).toBe(read.format(probe));
    }
    return fn();
  } finally {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  }
}

describe("hours by the local clock", () => {
  const hours = (from: number, to: number, skip: number[] = []) =>
    Array.from({ length: to - from + 1 }, (_, i) => from + i).filter((h) => !skip.includes(h)).map((h) => `${String(h).padStart(2, "0")}时`);
  // A day chosen by date, cut into hours: the labels (without the date, all
  // of which is the day's) and, for the hours that are not whole, how many
  // minutes each holds.
  it.each<[string, string, string, string[], Record<string, number>]>([
    ["an ordinary day where the offset is not whole hours", "Asia/Kolkata", "2024-03-12", hours(0, 23), {}],
    ["a leap day there", "Asia/Kolkata", "2024-02-29", hours(0, 23), {}],
    ["an ordinary day 45 minutes off the hour", "Pacific/Chatham", "2024-06-12", hours(0, 23), {}],
    ["the spring change skips an hour", "America/New_York", "2024-03-10", hours(0, 23, [2]), {}],
    ["the autumn change repeats one", "America/New_York", "2024-11-03", ["00时", "01时", ...hours(1, 23)], {}],
    // The clock goes from 02:45 to 03:45: both hours are there, in part.
    ["a change at a quarter hour", "Pacific/Chatham", "2024-09-29", hours(0, 23), { "02时": 45, "03时": 15 }],
  ])("%s (%s, %s)", (_, zone, day, labels, short) => inZone(zone, () => {
    const [y, m, d] = day.split("-").map(Number);
    const p = periodOf("custom", 0, [], day, day)!;
    const { unit, buckets } = bucketsOf(p, "hour");
    expect(unit).toBe("hour");
    expect(buckets.map((b) => b.label)).toEqual(labels.map((l) => `${day} ${l}`));
    expect(buckets[0].start).toBe(p.start);
    expect(buckets[buckets.length - 1].end).toBe(p.end);
    for (const [i, b] of buckets.entries()) {
      if (i) expect(b.start).toBe(buckets[i - 1].end);
      expect((b.end - b.start) / 60, b.label).toBe(short[b.label.slice(-3)] ?? 60);
    }
    // The day's first and last answers count in its first and last hour.
    const first = new Date(y, m - 1, d, 0, 0, 0).getTime() / 1000;
    const last = new Date(y, m - 1, d, 23, 59, 59).getTime() / 1000;
    const s = views([done(1, first), done(2, last), done(3, first - 1), done(4, last + 1)], entities, p, "hour", false, null).series;
    expect(s.current[0].answeredIds).toEqual([1]);
    expect(s.current[s.current.length - 1].answeredIds).toEqual([2]);
    expect(s.current.flatMap((o) => o.answeredIds)).toEqual([1, 2]);
  }));

  it.each<[string, string, string, string]>([
    // Any time of an hour is floored to its start by the clock, also in the repeated hour and after a quarter-hour change.
    ["Asia/Kolkata", "2024-02-29T00:59:59+05:30", "2024-02-29 00时", "2024-02-29T00:00:00+05:30"],
    ["America/New_York", "2024-11-03T01:30:00-05:00", "2024-11-03 01时", "2024-11-03T01:00:00-05:00"],
    ["Pacific/Chatham", "2024-09-29T03:50:00+13:45", "2024-09-29 03时", "2024-09-29T03:45:00+13:45"],
  ])("a rolling period starting in %s at %s begins with its hour", (zone, at, label, start) => inZone(zone, () => {
    const t = Date.parse(at) / 1000;
    const b = bucketsOf({ start: t, end: t + 1 }, "hour").buckets;
    expect(b.map((x) => [x.label, x.start])).toEqual([[label, Date.parse(start) / 1000]]);
  }));
});

const timeSeries = (all: Payload[], ents: Entity[], p: Period, g: Granularity) => views(all, ents, p, g, true, "model").series;

describe("figures over time", () => {
  // Current period: 2026-03-08 to 2026-03-10 (three days); previous: 03-05 to 03-07.
  const period = { start: at(8, 0), end: at(11, 0) };
  const samples = [
    ownModelOnly(1, at(8)), both(2, at(8, 20)), rivalOnly(3, at(10)),
    rivalOnly(4, at(5), "正向"), rivalOnly(5, at(6)), both(6, at(7)),
    ownModelOnly(7, at(2)), // before both periods
  ];

  it("each bucket and the bucket one period earlier", () => {
    const s = timeSeries(samples, entities, period, "day");
    expect(s.buckets.map((b) => b.label)).toEqual(["2026-03-08", "2026-03-09", "2026-03-10"]);
    expect(s.current.map((o) => o.answeredIds)).toEqual([[1, 2], [], [3]]);
    expect(s.previous.map((o) => o.answeredIds)).toEqual([[4], [5], [6]]);
    const own = (o: (typeof s.current)[number]) => o.entities.find((e) => e.entity === 1)!;
    // The first day: the own brand named in both answers, itself in one and by its model in the other.
    expect([own(s.current[0]).mention.ids, own(s.current[0]).withModels.ids, own(s.current[0]).voiceShare]).toEqual([[1, 2], [1, 2], 2 / 3]);
  });

  it("the period, its buckets and its groups agree", () => {
    const v = views(samples, entities, period, "day", true, "channel");
    expect(v.figures.answeredIds).toEqual([1, 2, 3]);
    expect(v.series.current.flatMap((o) => o.answeredIds)).toEqual(v.figures.answeredIds);
    expect(v.groups.flatMap((g) => g.figures.answeredIds)).toEqual(v.figures.answeredIds);
    expect(v.before.answeredIds).toEqual([4, 5, 6]);
    expect(overview([], entities).answered).toBe(0);
  });

  it("a day with undecided tones is no plain share: it says what is judged and the range left open", () => {
    // The rival's favourable tone: 3 of 14 judged with 70 undecided; nothing judged; all judged.
    let id = 0;
    const day = (d: number, tones: [string, number][]) => tones.flatMap(([t, n]) => Array.from({ length: n }, () => rivalOnly(++id, at(d), t)));
    const all = [...day(8, [["正向", 3], ["负向", 11], ["待判", 70]]), ...day(9, [["待判", 5]]), ...day(10, [["正向", 3], ["负向", 11]])];
    const s = views(all, entities, period, "day", false, "channel").series;
    const rival = (o: (typeof s.current)[number]) => trendPoint(o.entities.find((e) => e.entity === 2)!.tone);
    expect(s.current.map(rival)).toEqual([
      { value: null, text: "已判定 14 / 84（3.6% – 86.9%）", decided: 21.4 },
      { value: null, text: "未判定" },
      { value: 21.4 },
    ]);
    expect(trendPoint({ hits: 0, total: 0, ids: [], pending: 0 })).toEqual({ value: null });
  });

  it.each<[string, [string, number][][], boolean, (number | undefined)[]]>([
    // days of the rival's tones, whether every point is only partly judged, each day's decided share
    ["every day partly judged: the notice, a mark per day", [[["正向", 1], ["负向", 3], ["待判", 2]], [["正向", 2], ["待判", 1]]], true, [25, 100]],
    ["one day wholly judged: the line has a point", [[["正向", 1], ["待判", 2]], [["正向", 1], ["负向", 1]]], false, [100, undefined]],
    ["nothing judged: no share to mark", [[["待判", 2]], [["待判", 1]]], false, [undefined, undefined]],
  ])("%s", (_n, days, partial, decided) => {
    let id = 0;
    const all = days.flatMap((tones, d) => tones.flatMap(([t, n]) => Array.from({ length: n }, () => rivalOnly(++id, at(8 + d), t))));
    const s = views(all, entities, { start: at(8, 0), end: at(10, 0) }, "day", false, "channel").series;
    const points = s.current.map((o) => trendPoint(o.entities.find((e) => e.entity === 2)!.tone));
    expect(onlyPartial(points)).toBe(partial);
    expect(points.map((p) => p.decided)).toEqual(decided);
  });

  it("buckets reaching past the period count only the period's answers", () => {
    const edges = [done(1, at(8, 6)), done(2, at(8, 13)), done(3, at(9, 11)), done(4, at(9, 13))];
    const s = timeSeries(edges, entities, { start: at(8, 12), end: at(9, 12) }, "day");
    expect(s.current.map((o) => o.answeredIds)).toEqual([[2], [3]]);
  });

  it.each([
    // brand, mention [current, previous], share of voice, favourable tone
    { brand: 1, mention: [66.7, 33.3], voice: [50, 25], positive: [50, 0] },
    { brand: 2, mention: [66.7, 100], voice: [50, 75], positive: [50, 66.7] },
  ])("brand $brand: this period beside the previous one", ({ brand, mention, voice, positive }) => {
    const v = views(samples, entities, period, "day", true, "model");
    const row = comparePeriods(v.figures, v.before).find((r) => r.entity === brand)!;
    expect(row.mention).toEqual(mention);
    expect(row.voice).toEqual(voice);
    expect(row.positive).toEqual(positive);
  });

  it("a period without answers has no figures rather than zeros", () => {
    const v = views(samples, entities, period, "day", false, "model");
    expect(v.before.answered).toBe(0);
    const row = comparePeriods(v.figures, v.before)[0];
    expect([row.mention[1], row.voice[1], row.positive[1]]).toEqual([null, null, null]);
  });

  it("ranks cited domains by answers, with the previous period and a count per bucket", () => {
    const link = (url: string, target = false) => ({ url, target });
    const set = [
      done(1, at(8), { links: [link("https://a.example/1"), link("https://a.example/2"), link("https://b.example/")] }),
      done(2, at(10), { links: [link("https://a.example/3")] }),
      done(3, at(9), { links: [link("https://b.example/x")], state: "failed" }),
      done(4, at(5), { links: [link("https://a.example/4"), link("https://c.example/")] }),
    ];
    const trends = domainTrends(timeSeries(set, entities, period, "day"));
    expect(trends.map((d) => [d.key, d.count, d.previous, d.perBucket, d.ids])).toEqual([
      ["a.example", 2, 1, [1, 0, 1], [1, 2]],
      ["b.example", 1, 0, [1, 0, 0], [1]],
    ]);
  });
});

// The dashed line of the previous period beside each hour, day or week:
// the same hours of the local clock one period earlier, as a reader of the
// zone's own calendar (Intl, not the code's Date arithmetic) finds them, on
// the days of a clock change and the days after, in zones whose changes
// are an hour, half an hour or 45 minutes off the hour.
describe("the previous period, hour by local hour", () => {
  // Samples every ten minutes around `from`..`to`, each with its local date and hour as the zone's calendar reads them.
  const everyTenMinutes = (zone: string, from: number, to: number) => {
    const read = new Intl.DateTimeFormat("en-CA", { timeZone: zone, year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", hourCycle: "h23" });
    const out: { s: Payload; day: string; hour: string }[] = [];
    for (let t = from - (from % 600), id = 1; t < to; t += 600, id++) {
      const parts = Object.fromEntries(read.formatToParts(t * 1000).map((x) => [x.type, x.value]));
      out.push({ s: done(id, t), day: `${parts.year}-${parts.month}-${parts.day}`, hour: `${parts.hour}时` });
    }
    return out;
  };
  const dayBefore = (day: string) => {
    const [y, m, d] = day.split("-").map(Number);
    return new Date(Date.UTC(y, m - 1, d - 1)).toISOString().slice(0, 10);
  };

  it.each<[string, string, string]>([
    ["America/New_York", "2024-03-10", "the spring change (23 hours)"],
    ["America/New_York", "2024-11-03", "the autumn change (25 hours)"],
    ["America/New_York", "2024-03-11", "the day after the spring change"],
    ["America/New_York", "2024-11-04", "the day after the autumn change"],
    ["Europe/Berlin", "2024-03-31", "the spring change"],
    ["Europe/Berlin", "2024-10-27", "the autumn change"],
    ["Europe/Berlin", "2024-10-28", "the day after the autumn change"],
    ["America/St_Johns", "2024-03-10", "the spring change, 3:30 off UTC"],
    ["America/St_Johns", "2024-11-03", "the autumn change, 3:30 off UTC"],
    ["Australia/Lord_Howe", "2024-10-06", "a change of half an hour, forward (23.5 hours)"],
    ["Australia/Lord_Howe", "2024-04-07", "a change of half an hour, back (24.5 hours)"],
    ["Australia/Lord_Howe", "2024-04-08", "the day after the half hour back"],
    ["Pacific/Chatham", "2024-09-29", "a change at a quarter to the hour, forward"],
    ["Pacific/Chatham", "2024-04-07", "a change at a quarter to the hour, back"],
    ["Asia/Kolkata", "2024-03-12", "no change"],
  ])("%s, %s: %s", (zone, day, _what) => inZone(zone, () => {
    const p = periodOf("custom", 0, [], day, day)!;
    const before = dayBefore(day);
    const all = everyTenMinutes(zone, p.start - 3 * DAY, p.end + DAY);
    const v = views(all.map((x) => x.s), entities, p, "hour", true, null);
    const ids = (keep: (x: (typeof all)[number]) => boolean) => all.filter(keep).map((x) => x.s.id);
    // The cards' previous period: the whole day before.
    expect(v.before.answeredIds).toEqual(ids((x) => x.day === before));
    // Each hour beside the same hour of the day before; an hour the day before did not have, beside none.
    const got = v.series.buckets.map((b, i) => [b.label, v.series.previous[i].answeredIds]);
    const want = v.series.buckets.map((b) => [b.label, ids((x) => x.day === before && x.hour === b.label.slice(-3))]);
    expect(got).toEqual(want);
  }));

  it.each<[string, string, Preset, Granularity]>([
    // The last 24 hours, the clock changed within them or the day before.
    ["America/New_York", "2024-03-10T12:00:00-04:00", "24h", "hour"],
    ["America/New_York", "2024-03-11T06:00:00-04:00", "24h", "hour"],
    ["America/New_York", "2024-11-03T09:00:00-05:00", "24h", "hour"],
    ["Australia/Lord_Howe", "2024-10-06T12:00:00+11:00", "24h", "hour"],
    // A week of days across a change: each day beside the same day a week earlier, midnight to midnight.
    ["Europe/Berlin", "2024-04-02T00:00:00+02:00", "7d", "day"],
  ])("%s, the rolling period to %s (%s by %s)", (zone, end, preset, unit) => inZone(zone, () => {
    const now = Date.parse(end) / 1000;
    const p = periodOf(preset, now, [])!;
    const all = everyTenMinutes(zone, p.start - 10 * DAY, now + DAY);
    const v = views(all.map((x) => x.s), entities, p, unit, true, null);
    const back = p.end - p.start;
    // The cards' previous period: the same length of time before.
    expect(v.before.answeredIds).toEqual(all.filter((x) => x.s.at! >= p.start - back && x.s.at! < p.start).map((x) => x.s.id));
    const days = back / DAY;
    const shifted = (day: string) => {
      const [y, m, d] = day.split("-").map(Number);
      return new Date(Date.UTC(y, m - 1, d - days)).toISOString().slice(0, 10);
    };
    const label = (x: (typeof all)[number]) => (unit === "hour" ? `${x.day} ${x.hour}` : x.day);
    // Each bucket beside its hours (days) of the clock a period earlier, within the previous period.
    const got = v.series.buckets.map((b, i) => [b.label, v.series.previous[i].answeredIds]);
    const want = v.series.buckets.map((b) => {
      const [day, hour] = b.label.split(" ");
      const wanted = unit === "hour" ? `${shifted(day)} ${hour}` : shifted(day);
      return [b.label, all.filter((x) => label(x) === wanted && x.s.at! >= p.start - back && x.s.at! < p.start).map((x) => x.s.id)];
    });
    expect(got).toEqual(want);
  }));
});
