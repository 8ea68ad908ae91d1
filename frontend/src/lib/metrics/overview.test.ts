import { describe, expect, it } from "vitest";
import { daySeries } from "./figures";
import { overview } from "./overview";
import type { Entity, Payload } from "../types";

const noon = (day: string) => new Date(`${day}T12:00:00`).getTime() / 1000;
const entities: Entity[] = [
  { id: 1, kind: "brand", side: "own", name: "星河" },
  { id: 2, kind: "brand", side: "rival", name: "远山" },
  { id: 3, kind: "model", side: "own", name: "星河 X1", parent: 1 },
];
const claim = (entity: number, action = "明确推荐", tone = "正向") => [entity, action, tone, [], "", "词表", ""];

const samples: Payload[] = [
  { id: 1, job: 1, q: 1, state: "done", at: noon("2026-03-01"), mention: true, rec: true, cite: true, ownTone: "正向",
    entities: [claim(1), claim(3), claim(2, "提及", "中性")], position: { firstBrand: "e:1" },
    links: [{ url: "https://www.xinghe.cn/a", domain: "xinghe.cn", target: true }, { url: "https://news.example.com/b" }] },
  { id: 2, job: 1, q: 1, state: "done", at: noon("2026-03-01"), mention: false, rec: false, cite: false, ownTone: "未提及",
    entities: [claim(2)], position: { firstBrand: "e:2" }, links: [{ url: "https://news.example.com/c" }] },
  { id: 3, job: 1, q: 1, state: "done", at: noon("2026-03-02"), mention: true, rec: null, cite: null, ownTone: "负向",
    entities: [claim(1, "不推荐", "负向")], position: { firstBrand: "x:某新牌" }, links: [] },
  { id: 4, job: 1, q: 1, state: "failed", at: noon("2026-03-02"), mention: true },
  { id: 5, job: 1, q: 1, state: "done", at: noon("2026-03-02"), entities: "hostile" as unknown as unknown[], links: [null as never, { url: "::bad" }] },
];

describe("overview figures from payloads", () => {
  const o = overview(samples, entities);

  it("counts answered samples only and takes the payload's own flags", () => {
    expect(o.answered).toBe(4);
    expect(o.ownMention).toEqual({ hits: 2, total: 4, ids: [1, 3] });
    // Open (null) recommendations are left out and counted as undecided, here held by no judge task; sample 2 names no own entity, so nothing was judged there.
    expect(o.ownRec).toEqual({ hits: 1, total: 2, ids: [1], pending: 1, held: 0, states: { 未判定: 1 }, decided: 1 });
    expect([o.open, o.unknown]).toEqual([[3], []]);
    expect(o.ownCite).toEqual({ hits: 1, total: 2, ids: [1] });
  });

  it.each([
    // entity, brand itself named in, brand or its models named in, first choice in, answers naming it (voice)
    [1, [1, 3], [1, 3], [1], 2],
    [2, [1, 2], [1, 2], [2], 2],
  ])("brand %i: mention, brand-or-model mention, first choice and voice", (id, mention, withModels, first, voice) => {
    const f = o.entities.find((e) => e.entity === id)!;
    expect(f.mention.ids).toEqual(mention);
    expect(f.mention.total).toBe(4);
    expect(f.withModels.ids).toEqual(withModels);
    expect(f.first.ids).toEqual(first);
    expect(f.voice).toBe(voice);
    expect(f.voiceShare).toBeCloseTo(voice / 4);
  });

  it("tone mix, actions per own brand, domains and own-site links counted in answers", () => {
    expect(o.tones.map((t) => [t.key, t.count, t.ids])).toEqual([["未提及", 1, [2]], ["正向", 1, [1]], ["负向", 1, [3]]]);
    // Sample 1 recommends the brand and its model: one answer, not two claims. Rival claims stay out.
    expect(o.actionKeys).toEqual(["不推荐", "明确推荐"]);
    expect(o.actions.map((a) => [a.brand, Object.values(a.counts).map((c) => [c.key, c.count, c.ids])])).toEqual([
      [1, [["明确推荐", 1, [1]], ["不推荐", 1, [3]]]],
    ]);
    expect(o.domains.map((d) => [d.key, d.count, d.ids])).toEqual([["news.example.com", 2, [1, 2]], ["xinghe.cn", 1, [1]]]);
    expect(o.ownSiteLinks.map((d) => [d.key, d.ids])).toEqual([["xinghe.cn", [1]]]);
  });

  it("day trend of the own mention rate and rival mentions", () => {
    expect(o.days.map((d) => [d.day, d.answered, d.ownMention, d.rivalMention, d.ids])).toEqual([
      ["2026-03-01", 2, 1, { 2: 2 }, [1, 2]],
      ["2026-03-02", 2, 1, {}, [3, 5]],
    ]);
    expect(daySeries(o.days, (d) => d.ownMention)).toEqual([["2026-03-01", 50], ["2026-03-02", 50]]);
  });

  it("no samples gives empty figures", () => {
    const e = overview([], entities);
    expect(e.answered).toBe(0);
    expect(e.days).toEqual([]);
    expect(e.entities.every((f) => f.mention.total === 0)).toBe(true);
  });
});

describe("own-brand figures agree between the card and the brand table", () => {
  // Own brand 1 with models 3 (parent) and 4 (listed under "brands"); own brand 5 without models; rival 2 with model 6.
  const cat: Entity[] = [
    { id: 1, kind: "brand", side: "own", name: "星河" },
    { id: 2, kind: "brand", side: "rival", name: "远山" },
    { id: 3, kind: "model", side: "own", name: "星河 X1", parent: 1 },
    { id: 4, kind: "model", side: "own", name: "星河 Pro", brands: [1] },
    { id: 5, kind: "brand", side: "own", name: "晨光" },
    { id: 6, kind: "model", side: "rival", name: "远山 M", parent: 2 },
  ];
  const done = (id: number, p: Partial<Payload>): Payload => ({ id, job: 1, q: 1, state: "done", at: noon("2026-03-01"), ...p });
  const many = (n: number, entity: number) => Array.from({ length: n }, () => claim(entity, "提及", "中性"));

  it.each([
    {
      name: "answers naming only an own model",
      samples: [
        done(1, { mention: false, modelMention: true, entities: many(50, 3), byBrand: { 1: { mention: false, modelMention: true }, 5: { mention: false, modelMention: false } } }),
        done(2, { mention: false, modelMention: true, entities: [claim(4)], byBrand: { 1: { mention: false, modelMention: true }, 5: { mention: false, modelMention: false } } }),
      ],
      card: 2, brand1: [[1, 2], [1, 2]], voice: { 1: 1, 2: 0, 5: 0 },
    },
    {
      name: "the brand named beside a long run of rival model claims",
      samples: [
        done(1, { mention: true, modelMention: false, entities: [claim(1), ...many(200, 6)], byBrand: { 1: { mention: true, modelMention: false }, 5: { mention: false, modelMention: false } } }),
        done(2, { mention: false, modelMention: false, entities: [claim(2)], byBrand: { 1: { mention: false, modelMention: false }, 5: { mention: false, modelMention: false } } }),
      ],
      card: 1, brand1: [[1], [1]], voice: { 1: 1 / 3, 2: 2 / 3, 5: 0 },
    },
    {
      // Out of the brand's scope the payload has no per-brand figures: the claims decide, by the same rule.
      name: "a sample without per-brand figures",
      samples: [done(1, { mention: true, modelMention: true, entities: [claim(1), claim(3)] })],
      card: 1, brand1: [[1], [1]], voice: { 1: 1, 2: 0, 5: 0 },
    },
  ])("$name", ({ samples: set, card, brand1, voice }) => {
    const o = overview(set, cat);
    const f = o.entities.find((e) => e.entity === 1)!;
    expect(o.ownMention.hits).toBe(card);
    expect([f.mention.ids, f.withModels.ids]).toEqual(brand1);
    // With every question in scope of the one mentioned own brand the row reads as the card:
    // a brand whose models are named is mentioned.
    expect(f.mention.ids).toEqual(o.ownMention.ids);
    expect(f.withModels.hits).toBe(o.ownMention.hits);
    const share = Object.fromEntries(o.entities.map((e) => [e.entity, e.voiceShare]));
    expect(share).toEqual(voice);
  });

  it("a long answer counts once per action, per own brand", () => {
    const o = overview([
      done(1, { entities: [...many(2100, 3), claim(5, "明确推荐")] }),
      done(2, { entities: [claim(1, "提及", "中性")] }),
    ], cat);
    expect(o.actionKeys).toEqual(["提及", "明确推荐"]);
    expect(o.actions.map((a) => [a.name, Object.values(a.counts).map((c) => [c.key, c.count])])).toEqual([
      ["星河", [["提及", 2]]],
      ["晨光", [["明确推荐", 1]]],
    ]);
  });
});

describe("a rival's tone covers its models, by the rule of the own brand's payload tone", () => {
  const cat: Entity[] = [
    { id: 1, kind: "brand", side: "own", name: "星河" },
    { id: 2, kind: "brand", side: "rival", name: "远山" },
    { id: 6, kind: "model", side: "rival", name: "远山 M", parent: 2 },
  ];
  const c = (entity: number | null, tone: string, choices: number[] = []) => [entity, "提及", tone, choices, "", "词表", ""];
  it.each([
    // [favourable, judged, waiting for a judge]
    ["the brand favourable, its model not", [c(2, "正向"), c(6, "负向")], [0, 1, 0]],
    ["only the model, favourably", [c(6, "正向")], [1, 1, 0]],
    ["a word outside the list counts as not judged", [c(2, "很好")], [0, 0, 1]],
    ["an unresolved claim among its choices keeps it open", [c(null, "正向", [6]), c(2, "正向")], [0, 0, 1]],
    ["not named", [c(1, "正向")], [0, 0, 0]],
  ])("%s", (_, entities, want) => {
    const f = overview([{ id: 1, job: 1, q: 1, state: "done", entities }], cat).entities.find((e) => e.entity === 2)!;
    expect([f.tone.hits, f.tone.total, f.tone.pending]).toEqual(want);
  });
});
