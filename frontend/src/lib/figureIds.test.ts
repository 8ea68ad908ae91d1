// The samples a figure opens are listed when the figure is read, not kept
// while counting. Each answer's part in a figure is known on its own (the
// figures of that answer alone), so the lists of many answers must be the
// answers whose own figures count, in the order they were added, and as
// many as the figure counts.
import { describe, expect, it } from "vitest";
import { totalRow } from "./breakdown";
import { keepFacts, overview, type Overview } from "./metrics";
import { domainTrends, groupsIn, views } from "./series";
import type { Entity, Payload } from "./types";

const DAY = 86400;
const start = new Date("2026-03-01T00:00:00").getTime() / 1000;
const entities: Entity[] = [
  { id: 1, kind: "brand", side: "own", name: "星河" },
  { id: 2, kind: "brand", side: "rival", name: "远山" },
  { id: 3, kind: "brand", side: "rival", name: "青木" },
  { id: 4, kind: "model", side: "own", name: "星河 X1", parent: 1 },
  // A model two brands claim: its claims count for both.
  { id: 5, kind: "model", side: "rival", name: "联名款", brands: [2, 1] },
];
const TONES = ["正向", "中性", "负向", "混合", "待判", "未提及", "怪词"];
const ACTIONS = ["明确推荐", "无推荐", "条件推荐", "待判"];
const JUDGE = ["", "queued", "sent", "unknown", "failed", "claimed"];

// Answers over six days, every judge state, undecided recommendations and
// tones, rivals and models, links to the own site and elsewhere, a ranking,
// and samples that are no answers at all.
const samples: Payload[] = Array.from({ length: 90 }, (_, i) => {
  const id = 100 - i;
  const s: Payload = { id, job: 1, q: 1 + (i % 4), state: i % 11 === 5 ? "failed" : "done", at: start + (i % 6) * DAY + (i % 3) * 3600 };
  if (s.state !== "done") return s;
  return {
    ...s, channel: i % 3 ? "api" : "web", model: `m${i % 2}`, question: `问题 ${i % 4}`,
    mention: i % 2 === 0, modelMention: i % 5 === 0, rec: i % 7 === 3 ? null : i % 4 === 0, cite: i % 6 === 1 ? null : i % 3 === 0,
    ownTone: TONES[i % TONES.length], judgeState: JUDGE[i % JUDGE.length],
    byBrand: { 1: { mention: i % 2 === 0, modelMention: i % 5 === 0, ownTone: TONES[i % 5] } },
    entities: [
      [1 + (i % 5), ACTIONS[i % 4], TONES[(i + 1) % TONES.length], []],
      [2 + (i % 2), ACTIONS[(i + 1) % 4], TONES[(i + 2) % 5], []],
      ...(i % 4 === 1 ? [[0, "", "", [3]], [1, ACTIONS[i % 4], "正向", []]] : []),
    ],
    links: [
      { url: `https://s${i % 4}.example.com/a`, domain: `s${i % 4}.example.com`, target: i % 4 === 0 },
      { url: `https://s${i % 3}.example.com/b`, target: false },
    ],
    position: { brandOK: i % 5 !== 0, brands: i % 2 ? ["e:2", "e:1"] : ["e:1"], firstBrand: `e:${1 + (i % 3)}` },
  };
});

/** Every list a figure opens, by a name of the figure, with how many answers the figure counts there. */
function lists(o: Overview): Map<string, [number, number[]]> {
  const m = new Map<string, [number, number[]]>([["answered", [o.answered, o.answeredIds]]]);
  for (const k of ["ownMention", "ownRec", "ownCite", "ownPositive", "rivalNamed"] as const) m.set(k, [o[k].hits, o[k].ids]);
  m.set("ownListPosition", [o.ownListPosition.count, o.ownListPosition.ids]);
  for (const e of o.entities) for (const k of ["mention", "withModels", "first", "tone"] as const) m.set(`${e.entity} ${k}`, [e[k].hits, e[k].ids]);
  for (const [name, counts] of [["tone", o.tones], ["domain", o.allDomains], ["own site", o.ownSiteLinks]] as const) {
    for (const c of counts) m.set(`${name} ${c.key}`, [c.count, c.ids]);
  }
  for (const a of o.actions) for (const c of Object.values(a.counts)) m.set(`${a.brand} action ${c.key}`, [c.count, c.ids]);
  for (const d of o.days) m.set(`day ${d.day}`, [d.answered, d.ids]);
  return m;
}

/** The lists `lists` would give for `of`, each answer taken on its own. */
function expected(of: Payload[], ents = entities): Map<string, number[]> {
  const want = new Map<string, number[]>();
  for (const s of of) {
    for (const [name, [n]] of lists(overview([s], ents))) {
      if (!n) continue;
      if (!want.has(name)) want.set(name, []);
      want.get(name)!.push(s.id);
    }
  }
  return want;
}

/** `skip`: the kinds of figure (a name's first word) the figures were asked not to count. */
function expectListsOfParts(o: Overview, of: Payload[], skip: string[] = [], ents = entities) {
  const want = expected(of, ents);
  const got = lists(o);
  for (const [name, [n, ids]] of got) {
    expect(ids, name).toEqual(want.get(name) ?? []);
    expect(ids.length, name).toBe(n);
  }
  // No figure of an answer is missing from the figures of all.
  const counted = (k: string) => !skip.some((w) => k.startsWith(`${w} `) || k.includes(` ${w} `));
  expect([...want.keys()].filter((k) => counted(k) && !got.has(k))).toEqual([]);
}

describe("the samples behind each figure", () => {
  const answered = samples.filter((s) => s.state === "done");

  it("are the answers each figure counts, in the order they came", () => {
    const o = overview(samples, entities);
    expect(o.answered).toBe(answered.length);
    expectListsOfParts(o, answered);
  });

  it.each(["channel", "model", "question"] as const)("hold in the period, its previous one, each bucket and each group by %s", (by) => {
    const p = { start: start + 3 * DAY, end: start + 6 * DAY - 1800 };
    const v = views(samples, entities, p, "day", true, by);
    const inside = (a: number, b: number) => answered.filter((s) => s.at! >= a && s.at! < b);
    expectListsOfParts(v.figures, inside(p.start, p.end), ["domain", "day"]);
    expectListsOfParts(v.before, inside(p.start - (p.end - p.start), p.start), ["domain", "day", "action"]);
    v.series.buckets.forEach((b, i) => expectListsOfParts(v.series.current[i], inside(Math.max(b.start, p.start), Math.min(b.end, p.end)), ["day", "action"]));
    for (const g of v.groups) expectListsOfParts(g.figures, inside(p.start, p.end).filter((s) => s[by === "question" ? "question" : by] === g.key), ["domain", "day", "action"]);
    // The groups counted on their own are the groups counted with the period.
    expect(JSON.parse(JSON.stringify(groupsIn(samples, entities, p, "day", by)))).toEqual(JSON.parse(JSON.stringify(v.groups)));
    expect(views(samples, entities, p, "day", true, null).groups).toEqual([]);
  });

  it.each(["hour", "day", "week"] as const)("hold for groups counted apart in a period past the calendar's dates, by %s", (unit) => {
    const far = 1e15;
    const p = { start: far - DAY, end: far + 1 };
    const odd = [{ ...answered[0], at: far }];
    const plain = (x: unknown) => JSON.parse(JSON.stringify(x));
    expect(plain(groupsIn(odd, entities, p, unit, "channel"))).toEqual(plain(views(odd, entities, p, unit, true, "channel").groups));
  });

  it("add up across the own brands, the rivals and the buckets of a domain", () => {
    const v = views(samples, entities, { start, end: start + 6 * DAY }, "day", false, "channel");
    const row = totalRow(v.figures);
    const own = v.figures.entities.filter((e) => e.side === "own");
    expect(row.ownFirst.ids).toEqual(own.flatMap((e) => e.first.ids));
    expect(row.ownFirst.hits).toBe(row.ownFirst.ids.length);
    const rivals = new Set(v.figures.entities.filter((e) => e.side === "rival").flatMap((e) => e.withModels.ids));
    expect(row.rivalNamed.ids).toEqual(answered.map((s) => s.id).filter((id) => rivals.has(id)));
    for (const d of domainTrends(v.series)) {
      expect(d.ids, d.key).toEqual(v.series.current.flatMap((o) => o.allDomains.find((c) => c.key === d.key)?.ids ?? []));
      expect(d.ids.length, d.key).toBe(d.count);
    }
  });

  it("are listed once, and a list given in their place is kept", () => {
    const o = overview(samples, entities);
    expect(o.ownMention.ids).toBe(o.ownMention.ids);
    o.ownMention.ids = [7];
    expect(o.ownMention.ids).toEqual([7]);
  });
});

// What each answer says is kept between computations, tied to its payload
// object and to the catalogue: a count must never come from a record of
// another payload or another catalogue. The lists a figure opens are worked
// out from the payloads themselves, so every count must still be its list.
describe("the figures of answers counted before", () => {
  const reworded = (s: Payload): Payload => ({
    ...s, state: "done", ownTone: "待判", judgeState: "", byBrand: { 1: { mention: false, ownTone: "负向" } },
    entities: [[3, "明确推荐", "正向", []], [5, "无推荐", "负向", []]], links: [{ url: "https://new.example.com/", target: true }],
    position: { brandOK: true, brands: ["e:3", "e:1"], firstBrand: "e:3" },
  });
  const withSide = (id: number, side: string) => entities.map((e) => (e.id === id ? { ...e, side } : e));
  const answers = (of: Payload[]) => of.filter((s) => s.state === "done");
  it.each<[string, (of: Payload[]) => Payload[], Entity[]]>([
    ["answers changed under their ids", (of) => of.map((s, i) => (i % 3 ? s : reworded(s))), entities],
    ["two answers under one id", (of) => [...of, reworded(of[0])], entities],
    ["another project's answers under the same ids", (of) => of.map(reworded), entities],
    ["a rival made an own brand", (of) => of, withSide(2, "own")],
    ["an own brand made a rival", (of) => of, withSide(1, "rival")],
    ["a model given to another brand", (of) => of, entities.map((e) => (e.id === 5 ? { ...e, brands: [3] } : e))],
    ["a brand dropped from the catalogue", (of) => of, entities.filter((e) => e.id !== 3)],
  ])("follow %s", (_, change, ents) => {
    overview(samples, entities);
    const next = change(samples);
    expectListsOfParts(overview(next, ents), answers(next), [], ents);
    // And back: the first answers and catalogue count as they did.
    expectListsOfParts(overview(samples, entities), answers(samples));
  });

  it("made ahead a slice at a time stop when their time is up, and count as made at once", () => {
    const many = Array.from({ length: 600 }, (_, i) => ({ ...samples[i % samples.length], id: 1000 + i }));
    const stops: number[] = [];
    for (let at = 0; at < many.length; ) stops.push((at = keepFacts(many, entities, at, -Infinity)));
    expect(stops).toEqual([256, 512, 600]);
    expect(keepFacts(many, entities, 0, Infinity)).toBe(600);
    expectListsOfParts(overview(many, entities), answers(many));
  });

  it.each<[string, unknown, Entity[]]>([
    ["entries that are no entity", [null, ...entities, 7, "x"], entities],
    ["no list at all", null, []],
  ])("count a catalogue with %s as one without them", (_, listed, clean) => {
    const plain = (o: Overview) => JSON.parse(JSON.stringify(o));
    expect(plain(overview(samples, listed as Entity[]))).toEqual(plain(overview(samples, clean)));
  });

  it("name brands as the catalogue now does", () => {
    overview(samples, entities);
    const renamed = entities.map((e) => (e.id === 2 ? { ...e, name: "远山新" } : e));
    expect(overview(samples, renamed).entities.find((e) => e.entity === 2)?.name).toBe("远山新");
  });
});
