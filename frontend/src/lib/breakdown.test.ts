import { describe, expect, it } from "vitest";
import { breakdown, totalRow, UNKNOWN_GROUP } from "./breakdown";
import { averagePosition, overview, rateText, UNJUDGED } from "./metrics";
import { comparePeriods, percent, views } from "./series";
import type { Entity, Payload } from "./types";

const entities: Entity[] = [
  { id: 1, kind: "brand", side: "own", name: "星河" },
  { id: 2, kind: "brand", side: "rival", name: "远山" },
  { id: 3, kind: "model", side: "own", name: "星河 X1", parent: 1 },
];
const claim = (entity: number, tone = "中性") => [entity, "明确推荐", tone, [], "", "词表", ""];
const done = (id: number, model: string, channel: string, p: Partial<Payload>): Payload =>
  ({ id, job: 1, q: 1, state: "done", at: 1_770_000_000 + id, model, channel, ...p });

const samples: Payload[] = [
  // Names only the own model, and picks the brand: a mention of the brand, as its brand row counts it, and own voice.
  done(1, "gpt-a", "api", {
    mention: false, modelMention: true, rec: true, cite: true, ownTone: "正向", entities: [claim(3, "正向")],
    byBrand: { 1: { mention: false, modelMention: true, ownTone: "正向" } }, position: { firstBrand: "e:1" },
    links: [{ url: "https://xinghe.cn/p", target: true }],
  }),
  done(2, "gpt-a", "web", {
    mention: true, modelMention: false, rec: false, cite: false, ownTone: "负向", entities: [claim(1, "负向"), claim(2)],
    byBrand: { 1: { mention: true, modelMention: false, ownTone: "负向" } }, position: { firstBrand: "e:2" },
  }),
  done(3, "gpt-b", "api", {
    mention: false, modelMention: false, rec: false, cite: null, ownTone: "未提及", entities: [claim(2)],
    byBrand: { 1: { mention: false, modelMention: false, ownTone: "未提及" } }, position: { firstBrand: "e:2" },
  }),
  done(4, "", "api", { mention: true, modelMention: false, ownTone: "中性", entities: [claim(1)], byBrand: { 1: { mention: true } } }),
  { id: 5, job: 1, q: 1, state: "failed", model: "gpt-b", channel: "api" },
];

describe("figures per model version and per channel", () => {
  it.each([
    // group, answered, own mention (name, model or first choice), recommended, own site cited, own voice, own first, own favourable
    { key: "model", group: "gpt-a", answered: [1, 2], mention: [2, 2], rec: [1], cite: [1], voice: 2 / 3, first: [1], positive: [1, 2] },
    { key: "model", group: "gpt-b", answered: [3], mention: [0, 1], rec: [], cite: [], voice: 0, first: [], positive: [0, 0] },
    { key: "model", group: UNKNOWN_GROUP, answered: [4], mention: [1, 1], rec: [], cite: [], voice: 1, first: [], positive: [0, 1] },
    { key: "channel", group: "api", answered: [1, 3, 4], mention: [2, 3], rec: [1], cite: [1], voice: 2 / 3, first: [1], positive: [1, 2] },
    { key: "channel", group: "web", answered: [2], mention: [1, 1], rec: [], cite: [], voice: 0.5, first: [], positive: [0, 1] },
  ] as const)("$key $group", ({ key, group, answered, mention, rec, cite, voice, first, positive }) => {
    const g = breakdown(samples, entities, key).find((x) => x.key === group)!;
    expect(g.figures.answeredIds).toEqual(answered);
    expect([g.figures.ownMention.hits, g.figures.ownMention.total]).toEqual(mention);
    // The own row of the brand table reads the same.
    expect(g.figures.entities.find((e) => e.entity === 1)!.mention.ids).toEqual(g.figures.ownMention.ids);
    expect(g.figures.ownRec.ids).toEqual(rec);
    expect(g.figures.ownCite.ids).toEqual(cite);
    expect(g.ownVoice).toBeCloseTo(voice);
    expect(g.ownFirst.ids).toEqual(first);
    expect([g.ownPositive.hits, g.ownPositive.total]).toEqual(positive);
  });

  it("orders groups by answers and adds up to the figures of all samples", () => {
    const groups = breakdown(samples, entities, "channel");
    expect(groups.map((g) => g.key)).toEqual(["api", "web"]);
    const all = totalRow(overview(samples, entities));
    expect(groups.reduce((n, g) => n + g.figures.ownMention.hits, 0)).toBe(all.figures.ownMention.hits);
    expect(groups.reduce((n, g) => n + g.ownFirst.hits, 0)).toBe(all.ownFirst.hits);
  });
});

describe("per question: own mention, voice, first choice, rivals named and the own brand's list position", () => {
  const ranked = (brands: string[]) => ({ brandOK: true, brands, firstBrand: brands[0] });
  const asked = (id: number, q: number, p: Partial<Payload>): Payload =>
    ({ id, job: 1, q, question: q === 9 ? "" : `问题${q}`, state: "done", at: 1_770_000_000 + id, ...p });
  const rows: Payload[] = [
    asked(1, 1, { mention: true, entities: [claim(1), claim(2)], byBrand: { 1: { mention: true } }, position: ranked(["e:2", "e:1"]) }),
    asked(2, 1, { mention: true, entities: [claim(1)], byBrand: { 1: { mention: true } }, position: ranked(["e:1"]) }),
    // A list that does not read as a brand ranking gives no place.
    asked(3, 1, { mention: false, entities: [claim(2)], position: { brandOK: false, brands: ["e:2", "e:1"], firstBrand: "e:2" } }),
    asked(4, 2, { mention: false, modelMention: true, entities: [claim(3)], byBrand: { 1: { modelMention: true } }, position: ranked(["x:某牌"]) }),
    // A question the payload names by id only.
    asked(5, 9, { mention: true, entities: [claim(1)], byBrand: { 1: { mention: true } } }),
    { id: 6, job: 1, q: 2, question: "问题2", state: "queued" },
  ];
  it.each([
    // question, answered, own mention, own voice, own first, rivals named, rivals, list position [average, answers]
    ["问题1", [1, 2, 3], [2, 3], 2 / 4, [2], [1, 3], ["远山"], [1.5, [1, 2]]],
    ["问题2", [4], [1, 1], 1, [], [], [], [null, []]],
    ["问题 #9", [5], [1, 1], 1, [], [], [], [null, []]],
  ] as const)("%s", (question, answered, mention, voice, first, rivalIds, rivals, [average, listed]) => {
    const g = breakdown(rows, entities, "question").find((x) => x.key === question)!;
    expect(g.figures.answeredIds).toEqual(answered);
    expect([g.figures.ownMention.hits, g.figures.ownMention.total]).toEqual(mention);
    expect(g.ownVoice).toBeCloseTo(voice);
    expect(g.ownFirst.ids).toEqual(first);
    expect(g.rivalNamed).toMatchObject({ ids: rivalIds, hits: rivalIds.length, total: answered.length });
    expect(g.rivals.map((r) => r.name)).toEqual(rivals);
    expect(averagePosition(g.figures.ownListPosition)).toBe(average);
    expect(g.figures.ownListPosition.ids).toEqual(listed);
  });
});

describe("tone figures of answers no judge has looked at read 未判定, and partly judged ones no bare percentage", () => {
  // Without a judge connection every claim keeps the tone and action "待判".
  const pending = (id: number, model: string, at: number): Payload => ({
    id, job: 1, q: 1, state: "done", model, channel: "api", at, mention: true, rec: null, ownTone: "待判",
    entities: [[1, "待判", "待判", [], "", "词表", ""], [2, "待判", "待判", [], "", "词表", ""]],
    byBrand: { 1: { mention: true, ownTone: "待判" } },
  });
  const judgedToo = (id: number, at: number): Payload => ({
    ...pending(id, "m", at), ownTone: "中性", entities: [claim(1), claim(2, "正向")], byBrand: { 1: { mention: true, ownTone: "中性" } },
  });
  const t = (d: number) => 1_770_000_000 + d * 86400;
  const period = { start: t(10), end: t(20) };
  it.each([
    // case, samples, own brand, rival, own side in the breakdown, own brand this period / the one before, trend points drawn
    ["nothing judged", [pending(1, "m", t(11)), pending(2, "m", t(12)), pending(3, "m", t(2))], UNJUDGED, UNJUDGED, UNJUDGED, [UNJUDGED, UNJUDGED], []],
    ["one answer judged", [pending(1, "m", t(11)), judgedToo(2, t(12)), pending(3, "m", t(2))],
      "已判定 1 / 2", "已判定 1 / 2", "已判定 1 / 2", ["已判定 1 / 2", UNJUDGED], [0]],
    ["every answer judged", [judgedToo(1, t(11)), judgedToo(2, t(12))], "0%", "100%", "0%", [null, null], [0, 0]],
    ["no answer at all", [], "—", "—", "—", [null, null], []],
  ] as const)("%s", (_n, samples, own, rival, group, undecided, trend) => {
    const v = views([...samples], entities, period, "day", true, "model");
    const of = (id: number) => v.figures.entities.find((e) => e.entity === id)!.tone;
    expect(rateText(of(1)).text).toBe(own);
    expect(rateText(of(2)).text).toBe(rival);
    expect(rateText(v.groups[0]?.ownPositive ?? totalRow(v.figures).ownPositive).text).toBe(group);
    expect(comparePeriods(v.figures, v.before).find((r) => r.entity === 1)?.undecided).toEqual(undecided);
    // The trend draws a gap where a bucket has no judged tone, never a zero.
    const drawn = v.series.current.map((o) => o.entities.find((e) => e.entity === 1)!.tone).map((r) => percent(r.hits, r.total));
    expect(drawn.filter((x) => x !== null)).toEqual(trend);
  });
});
