// Every count of undecided answers (the overview's card and banner, the status
// strip, the samples filter) reads one answer in one judge state the same way.
import { describe, expect, it } from "vitest";
import { filterSamples, menus } from "./filters";
import { overview, undecidedText, workCounts, JUDGE_WORDS } from "./metrics";
import type { Entity, Payload } from "./types";

const entities: Entity[] = [{ id: 1, kind: "brand", side: "own", name: "青岚" }];
// An answer naming the own brand whose recommendation and tone wait for the judge.
const waiting = (id: number, judgeState?: string): Payload => ({
  id, job: 1, q: 1, state: "done", at: 1760000000 + id, rec: null, ownTone: "待判", mention: true,
  byBrand: { 1: { mention: true, modelMention: false, ownTone: "待判" } }, ...(judgeState ? { judgeState } : {}),
});
const judgedOne: Payload = { id: 9, job: 1, q: 1, state: "done", at: 1760000009, rec: true, ownTone: "正向", mention: true, judgeState: "done",
  byBrand: { 1: { mention: true, modelMention: false, ownTone: "正向" } } };

describe("one answer in each judge state", () => {
  // judge task state, the word every count gives it
  const states: [string | undefined, string][] = [
    ["queued", "待判定"], ["claimed", "待判定"], ["sent", "判定中"], ["uncertain", "结果未知"], ["failed", "未判定"], [undefined, "未判定"],
  ];
  const samples = [...states.map(([s], i) => waiting(i + 1, s)), judgedOne];
  const o = overview(samples, entities);
  const expected = { 待判定: [1, 2], 判定中: [3], 结果未知: [4], 未判定: [5, 6] } as Record<string, number[]>;

  it("the card names each word with its count, in one order", () => {
    expect(undecidedText(o.ownRec)).toBe("2 条待判定，1 条判定中，1 条结果未知，2 条未判定");
    expect(undecidedText(o.ownPositive)).toBe(undecidedText(o.ownRec));
    expect(undecidedText(o.entities[0].tone)).toBe(undecidedText(o.ownRec));
  });

  it("the banner's two ways out hold only the answers without a task, and those with no outcome", () => {
    expect([o.ownRec.open, o.ownRec.unknown]).toEqual([expected["未判定"], expected["结果未知"]]);
    expect([o.ownPositive.open, o.ownPositive.unknown]).toEqual([expected["未判定"], expected["结果未知"]]);
  });

  it("the strip counts what the judge will still take up, as the card does", () => {
    expect(workCounts(samples)).toEqual({ queued: 0, waiting: expected["待判定"].length, judging: expected["判定中"].length });
  });

  it.each(JUDGE_WORDS.map((w) => [w]))("the samples filter %s finds the answers the card counts", (word) => {
    expect(menus(samples).ownTone).toContain(word);
    expect(filterSamples(samples, { tone: word }).map((s) => s.id).sort()).toEqual(expected[word]);
  });

  it("a judged answer and a rate summed without words stay out of every word but 未判定", () => {
    expect(undecidedText(overview([judgedOne], entities).ownRec)).toBe("");
    expect(undecidedText({ hits: 0, total: 0, ids: [], pending: 3 })).toBe("3 条未判定");
  });
});
