import { describe, expect, it } from "vitest";
import { citedDomains, firstChoice, mentionLabel, sortRows, type Column } from "./sampleTable";
import type { Payload } from "./types";

const names = new Map([[1, "本方牌"], [2, "星河X1"], [3, "远山"]]);
const context = { names, jobs: new Map([[1, "乙任务"], [2, "甲任务"]]) };

// Newest first, as the filter hands them over; sample 4 has no time and no answer.
const rows: Payload[] = [
  { id: 3, job: 2, q: 1, state: "done", at: 300, model: "m2", mention: true, ownTone: "正向",
    position: { firstBrand: "e:1", firstModel: "e:2" }, links: [{ domain: "b.example" }, { domain: "a.example" }, { domain: "b.example" }] },
  { id: 2, job: 1, q: 1, state: "done", at: 200, model: "m1", mention: false, modelMention: true, ownTone: "负向",
    position: { firstBrand: "x:云川", displayNames: { "x:云川": "云川" } } as Payload["position"] },
  { id: 1, job: 1, q: 1, state: "done", at: 100, model: "m3", mention: false, ownTone: "中性", position: { firstBrand: "e:3" } },
  { id: 4, job: 2, q: 1, state: "queued", model: "m1" },
];

describe("samples table cells", () => {
  it.each([
    [rows[0], "是", "本方牌 · 星河X1", "b.example、a.example"],
    [rows[1], "仅型号", "云川", ""],
    [rows[2], "否", "远山", ""],
    [rows[3], "", "", ""],
  ])("sample %#", (s, mention, first, domains) => {
    expect([mentionLabel(s), firstChoice(s, names), citedDomains(s)]).toEqual([mention, first, domains]);
  });

  it("names an entity the catalogue no longer holds by its key", () => {
    expect(firstChoice({ id: 9, job: 1, q: 1, position: { firstBrand: "e:42" } }, names)).toBe("42");
  });
});

describe("samples table order", () => {
  it.each<[Column, boolean, number[]]>([
    ["time", true, [3, 2, 1, 4]],
    ["time", false, [1, 2, 3, 4]], // no time stays last either way
    ["id", false, [1, 2, 3, 4]],
    ["job", false, [3, 4, 2, 1]], // by the job's name in Chinese order: 甲 before 乙
    ["model", true, [1, 3, 2, 4]],
    ["mention", false, [1, 2, 3, 4]], // 否, 仅型号, 是; empty (unanswered) last
    ["first", false, [3, 1, 2, 4]],
    ["tone", true, [1, 3, 2, 4]],
    ["domains", false, [3, 2, 1, 4]], // ties keep the newest-first order
  ])("%s descending=%s", (column, descending, ids) => {
    expect(sortRows(rows, column, descending, context).map((s) => s.id)).toEqual(ids);
  });
});
