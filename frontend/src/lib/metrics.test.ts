import { describe, expect, it } from "vitest";
import { daySeries, overview } from "./metrics";
import type { Entity, Payload } from "./types";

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
    expect(o.ownRec).toEqual({ hits: 1, total: 2, ids: [1] }); // open (null) recommendations are left out
    expect(o.ownCite).toEqual({ hits: 1, total: 2, ids: [1] });
  });

  it.each([
    // entity, mentioned in, first choice in, claims (share of voice)
    [1, [1, 3], [1], 3],
    [2, [1, 2], [2], 2],
  ])("brand %i: mention, first choice and voice (model claims count for their brand)", (id, mention, first, voice) => {
    const f = o.entities.find((e) => e.entity === id)!;
    expect(f.mention.ids).toEqual(mention);
    expect(f.mention.total).toBe(4);
    expect(f.first.ids).toEqual(first);
    expect(f.voice).toBe(voice);
    expect(f.voiceShare).toBeCloseTo(voice / 5);
  });

  it("tone mix, actions, domains and own-site links with their samples", () => {
    expect(o.tones.map((t) => [t.key, t.count, t.ids])).toEqual([["未提及", 1, [2]], ["正向", 1, [1]], ["负向", 1, [3]]]);
    expect(o.actions.map((a) => [a.key, a.count, a.ids])).toEqual([["明确推荐", 3, [1, 2]], ["不推荐", 1, [3]], ["提及", 1, [1]]]);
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
