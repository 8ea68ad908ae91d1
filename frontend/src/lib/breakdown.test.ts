import { describe, expect, it } from "vitest";
import { breakdown, totalRow, UNKNOWN_GROUP } from "./breakdown";
import { overview } from "./metrics";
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
  // Names only the own model: not a brand mention, but a brand-or-model mention and own voice.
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
    // group, answered, own mention, own or own model, recommended, own site cited, own voice, own first, own favourable
    { key: "model", group: "gpt-a", answered: [1, 2], mention: [1, 2], models: [2, 2], rec: [1], cite: [1], voice: 2 / 3, first: [1], positive: [1, 2] },
    { key: "model", group: "gpt-b", answered: [3], mention: [0, 1], models: [0, 1], rec: [], cite: [], voice: 0, first: [], positive: [0, 0] },
    { key: "model", group: UNKNOWN_GROUP, answered: [4], mention: [1, 1], models: [1, 1], rec: [], cite: [], voice: 1, first: [], positive: [0, 1] },
    { key: "channel", group: "api", answered: [1, 3, 4], mention: [1, 3], models: [2, 3], rec: [1], cite: [1], voice: 2 / 3, first: [1], positive: [1, 2] },
    { key: "channel", group: "web", answered: [2], mention: [1, 1], models: [1, 1], rec: [], cite: [], voice: 0.5, first: [], positive: [0, 1] },
  ] as const)("$key $group", ({ key, group, answered, mention, models, rec, cite, voice, first, positive }) => {
    const g = breakdown(samples, entities, key).find((x) => x.key === group)!;
    expect(g.figures.answeredIds).toEqual(answered);
    expect([g.figures.ownMention.hits, g.figures.ownMention.total]).toEqual(mention);
    expect([g.figures.ownWithModels.hits, g.figures.ownWithModels.total]).toEqual(models);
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
    expect(groups.reduce((n, g) => n + g.figures.ownWithModels.hits, 0)).toBe(all.figures.ownWithModels.hits);
    expect(groups.reduce((n, g) => n + g.ownFirst.hits, 0)).toBe(all.ownFirst.hits);
  });
});
