// The sums kept per local day and merged for a range must give what one pass
// over the range's answers gives: every count, every list in list order, the
// judge words and actions in the order first met. Each case holds a merged
// figure to `overview` over the same answers, chosen by hand.
import { describe, expect, it } from "vitest";
import { groupOf } from "./breakdown";
import { keepDaySums, keepFacts, overview } from "./metrics";
import { groupsIn, views, type Granularity, type Period } from "./series";
import type { Entity, Payload } from "./types";

// Local times, so the cases read the same in every time zone.
const at = (day: number, hour = 12, minute = 0) => new Date(2026, 2, day, hour, minute).getTime() / 1000;
const HOUR = 3600;

const entities: Entity[] = [
  { id: 1, kind: "brand", side: "own", name: "星河" },
  { id: 5, kind: "brand", side: "own", name: "星河二" },
  { id: 2, kind: "brand", side: "rival", name: "远山" },
  { id: 3, kind: "model", side: "own", name: "星河 X1", parent: 1 },
];
const JUDGE = ["", "queued", "sent", "uncertain", "failed", "claimed"];
const ACTIONS = ["明确推荐", "待判", "无推荐"];
/** An answer whose undecided parts, judge word, action and channel vary with `id`. */
function answer(id: number, time: number, p: Partial<Payload> = {}): Payload {
  return {
    id, job: 1, q: 1 + (id % 3), state: "done", at: time, channel: ["api", "web", ""][id % 3], question: id % 4 ? `第 ${id % 3} 题` : "",
    mention: id % 2 === 0, modelMention: id % 3 === 0, rec: [true, null, false][id % 3], cite: [true, null][id % 2],
    ownTone: ["正向", "待判", "负向", "未提及"][id % 4], judgeState: JUDGE[id % JUDGE.length],
    byBrand: { 1: { mention: id % 2 === 0, ownTone: ["正向", "待判", "中性"][id % 3] }, 5: { mention: id % 5 === 0, ownTone: "待判" } },
    entities: [[1, ACTIONS[id % 3], "正向", []], [5, ACTIONS[(id + 1) % 3], "待判", []], [2, "提及", ["负向", "待判"][id % 2], []]],
    links: [{ url: `https://s${id % 4}.example.com/`, target: id % 2 === 0 }],
    position: { brandOK: true, brands: id % 2 ? ["e:2", "e:1"] : ["e:5"], firstBrand: id % 3 ? "e:1" : "e:2" },
    ...p,
  };
}

// Held in an order that is not time order: the latest answers first, each day's answers interleaved with other days'.
const times = [at(9, 23, 30), at(2, 0, 10), at(8, 8), at(3, 23, 59), at(5, 12), at(2, 18), at(9, 1), at(4, 12), at(6, 6), at(3, 0, 0), at(7, 15), at(8, 22)];
const base = (): Payload[] => times.flatMap((t, i) => [answer(3 * i + 1, t), answer(3 * i + 2, t + 600), answer(3 * i + 3, t - 900)])
  .concat([{ id: 99, job: 1, q: 1, state: "queued", at: null, due: at(5) } as Payload]);

/** The figures of the answers of `list` in [start, end), of group `key` of `by` when given, counted in one pass. */
function direct(list: Payload[], start: number, end: number, key?: string, by: "channel" | "question" = "channel"): Payload[] {
  return list.filter((s) => typeof s.at === "number" && s.at >= start && s.at < end && (key === undefined || groupOf(s, by) === key));
}
const plain = (x: unknown) => JSON.parse(JSON.stringify(x));
const expectSame = (merged: unknown, oneByOne: unknown) => expect(plain(merged)).toEqual(plain(oneByOne));

const periodParts = { days: false, domains: false };
const bucketParts = { actions: false, days: false };

describe("sums kept per day, merged for a range", () => {
  it.each<[string, Period, Granularity]>([
    ["whole days", { start: at(3, 0), end: at(8, 0) }, "day"],
    ["edges inside a day", { start: at(3, 7, 30), end: at(8, 22, 15) }, "day"],
    ["hour buckets over a day and a half", { start: at(8, 6), end: at(9, 18) }, "hour"],
    ["week buckets over every day", { start: at(1, 0), end: at(10, 0) }, "week"],
    ["a period the samples' times bound, as 全部", { start: at(2, 0, 10) - 900, end: at(9, 23, 30) + 601 }, "day"],
  ])("%s: the period, the previous one and every bucket", (_, p, unit) => {
    const list = base();
    const v = views(list, entities, p, unit, true, null);
    const length = p.end - p.start;
    expectSame(v.figures, overview(direct(list, p.start, p.end), entities, periodParts));
    expectSame(v.before, overview(direct(list, p.start - length, p.end - length), entities, { actions: false, domains: false, days: false }));
    v.series.buckets.forEach((b, i) => {
      const end = i + 1 < v.series.buckets.length ? v.series.buckets[i + 1].start : p.end;
      expectSame(v.series.current[i], overview(direct(list, Math.max(b.start, p.start), end), entities, bucketParts));
      expectSame(v.series.previous[i], overview(direct(list, Math.max(b.start, p.start) - length, end - length), entities, bucketParts));
    });
  });

  it.each<[string, (list: Payload[]) => Payload[]]>([
    ["an answer judged after the day's sums were kept", (l) => l.map((s) => (s.id === 8 ? { ...s, judgeState: "sent", ownTone: "正向", rec: true } : s))],
    ["an answer moved to another day", (l) => l.map((s) => (s.id === 14 ? { ...s, at: at(9, 3) } : s))],
    ["an answer removed and another added", (l) => [...l.filter((s) => s.id !== 20), answer(200, at(4, 13))]],
    ["the same answers held in another order", (l) => [...l].reverse()],
  ])("%s: the next list's figures are those of its own answers", (_, change) => {
    const p = { start: at(2, 0), end: at(10, 0) };
    const first = base();
    views(first, entities, p, "day", false, null);
    groupsIn(first, entities, p, "day", "channel");
    const next = change(first);
    const v = views(next, entities, p, "day", false, null);
    expectSame(v.figures, overview(direct(next, p.start, p.end), entities, periodParts));
    v.series.buckets.forEach((b, i) => expectSame(v.series.current[i], overview(direct(next, b.start, b.start + 24 * HOUR), entities, bucketParts)));
    for (const g of groupsIn(next, entities, p, "day", "channel")) {
      expectSame(g.figures, overview(direct(next, p.start, p.end, g.key), entities, { actions: false, domains: false, days: false }));
    }
  });

  it.each<[string, "channel" | "question", Period]>([
    ["by channel over whole days", "channel", { start: at(2, 0), end: at(10, 0) }],
    ["by question with edges inside a day", "question", { start: at(3, 12, 5), end: at(8, 21) }],
  ])("groups %s", (_, by, p) => {
    const list = base();
    const groups = groupsIn(list, entities, p, "day", by);
    expect(groups.map((g) => g.key).sort()).toEqual([...new Set(list.filter((s) => s.state === "done").map((s) => groupOf(s, by)))].sort());
    for (const g of groups) expectSame(g.figures, overview(direct(list, p.start, p.end, g.key, by), entities, { actions: false, domains: false, days: false }));
    expectSame(views(list, entities, p, "day", false, by).groups, groups);
  });

  it("lists the banners' answers, the judge words and the actions in list order across days", () => {
    // The day held first in the list is the latest: its undecided answers come first in every list, and its
    // action (待判, on the first own brand) comes before the one met on day 5, though day 2 has it too.
    const list = [answer(7, at(9), { judgeState: "sent", rec: null }), answer(3, at(5), { judgeState: "", rec: null }),
      answer(1, at(2), { judgeState: "queued", rec: null }), answer(10, at(2, 13), { judgeState: "uncertain", rec: null })];
    const p = { start: at(2, 0), end: at(10, 0) };
    const v = views(list, entities, p, "day", false, null);
    const one = overview(list, entities, periodParts);
    expect(Object.keys(v.figures.ownRec.states!)).toEqual(["判定中", "未判定", "待判定", "结果未知"]);
    expect(Object.keys(v.figures.actions[0].counts)).toEqual(["待判", "明确推荐"]);
    expect(v.figures.open).toEqual(one.open);
    expect(v.figures.unknown).toEqual(one.unknown);
    expect(v.figures.actions.map((a) => Object.keys(a.counts))).toEqual(one.actions.map((a) => Object.keys(a.counts)));
    expectSame(v.figures, one);
  });
});

// The store makes a year's day index ahead a slice at a time; between slices
// an answer may be read again from a newer payload, which sets the record
// the index found for the list's own payload aside.
describe("the day index made ahead a slice at a time", () => {
  const many = () => Array.from({ length: 5000 }, (_, i) => answer(i + 1, at(2 + (i % 8), i % 24, i % 60)));
  const p = { start: at(1, 0), end: at(11, 0) };
  it.each<[string, (list: Payload[], step: number) => void]>([
    ["nothing else read between slices", () => {}],
    ["a sample of a slice already made read from a newer payload", (list, step) => {
      if (step === 2) keepFacts([{ ...list[10], ownTone: "负向" }, { ...list[1500] }], entities, 0, Infinity);
    }],
  ])("%s: the figures and lists of one pass over the list", (_, between) => {
    const list = many();
    let step = 0;
    while (!keepDaySums(list, entities, -Infinity)) between(list, ++step);
    expect(step).toBeGreaterThan(5);
    const v = views(list, entities, p, "day", false, null);
    expectSame(v.figures, overview(list, entities, periodParts));
  });
});
