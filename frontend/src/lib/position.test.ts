import { describe, expect, it } from "vitest";
import { formFromView, itemFromRange, move, reviewRequest, sentenceAround, toCodePoint, type PositionForm } from "./position";

const entry = (raw: string, start: number, entity: number | null, evidence = raw) =>
  ({ raw, entity, brand: entity, model: null, key: entity ? `e:${entity}` : `x:${raw}`, start, end: start + raw.length, evidence, ambiguous: false });

const view = {
  version: 1, displayNames: {}, status: "ordered", brandOK: true, modelOK: false, brands: ["e:1"], models: [], items: ["e:1", "x:远山"],
  preference: "yes", firstBrand: "e:1", firstModel: null, scope: "", listScope: "家用", revision: 3,
  entries: [entry("星河", 4, 1), entry("远山", 9, null)],
  groups: [{ scope: "家用", status: "ordered", entries: [], kind: "brand" }],
  choices: [{ ...entry("星河", 20, 1, "首选星河。"), scope: "预算内" }],
  source: "人工复核", history: [],
};

describe("position review form", () => {
  it("starts from the view: lists filled in, both verdicts left as they are", () => {
    const f = formFromView(view);
    expect(f).toEqual({
      status: "", listScope: "家用", kind: "brand",
      entries: [{ raw: "星河", start: 4, evidence: "星河", entity: 1, scope: "" }, { raw: "远山", start: 9, evidence: "远山", entity: null, scope: "" }],
      groups: [], preference: "", choices: [{ raw: "星河", start: 20, evidence: "首选星河。", entity: 1, scope: "预算内" }], reason: "",
    });
  });

  it("a view with scenario lists gives one form group per scenario; hostile shapes give empty values", () => {
    const f = formFromView({ status: "multiple", entries: [], groups: [{ scope: "办公", status: "tie", entries: [entry("甲", 0, 2)] }, null, { status: "odd" }] });
    expect(f.groups).toEqual([
      { scope: "办公", status: "tie", entries: [{ raw: "甲", start: 0, evidence: "甲", entity: 2, scope: "" }] },
      { scope: "", status: "ordered", entries: [] },
      { scope: "", status: "ordered", entries: [] },
    ]);
    expect(formFromView(null).entries).toEqual([]);
    expect(formFromView({ entries: "x", choices: [{ raw: 5, start: "3", entity: "9" }] }).choices)
      .toEqual([{ raw: "", start: null, evidence: "", entity: null, scope: "" }]);
  });

  const base = (): PositionForm => ({ ...formFromView(view), reason: "核对" });
  const item = { raw: "星河", start: 4, evidence: "星河", entity: 1 };
  const cases: { name: string; edit: (f: PositionForm) => void; want: Record<string, unknown> }[] = [
    { name: "nothing chosen sends neither verdict", edit: () => {}, want: { reason: "核对" } },
    {
      name: "an ordered list sends its entries, kind and scope",
      edit: (f) => { f.status = "ordered"; f.entries[1].entity = "auto"; },
      want: { status: "ordered", listScope: "家用", entries: [item, { raw: "远山", start: 9, evidence: "远山", entity: "auto" }], kind: "brand", reason: "核对" },
    },
    { name: "no list sends an empty list", edit: (f) => { f.status = "none"; }, want: { status: "none", listScope: "家用", entries: [], kind: "brand", reason: "核对" } },
    {
      name: "scenario lists send groups and no single list",
      edit: (f) => { f.status = "multiple"; f.groups = [{ scope: "办公", status: "tie", entries: [f.entries[0]] }]; },
      want: { status: "multiple", groups: [{ scope: "办公", status: "tie", entries: [item] }], reason: "核对" },
    },
    {
      name: "a first choice sends its choices with their scope",
      edit: (f) => { f.preference = "yes"; },
      want: { preference: "yes", choices: [{ raw: "星河", start: 20, evidence: "首选星河。", entity: 1, scope: "预算内" }], reason: "核对" },
    },
    { name: "no first choice clears the choices", edit: (f) => { f.preference = "none"; }, want: { preference: "none", choices: [], reason: "核对" } },
    {
      name: "both verdicts at once",
      edit: (f) => { f.status = "tie"; f.entries = []; f.kind = ""; f.preference = "uncertain"; f.choices = []; },
      want: { status: "tie", listScope: "家用", entries: [], kind: "", preference: "uncertain", choices: [], reason: "核对" },
    },
  ];
  it.each(cases)("request: $name", ({ edit, want }) => {
    const f = base();
    edit(f);
    expect(reviewRequest(7, 42, 3, f)).toEqual({ p: 7, sample: 42, revision: 3, ...want });
  });
});

describe("picking names from the answer", () => {
  it.each([
    ["plain text", "星河很好", 2, 2],
    ["after a pair", "😀星河", 2, 1],
    ["inside a pair counts as its start", "😀星河", 1, 0],
    ["the end", "😀𠀀", 4, 2],
  ])("code point of a UTF-16 offset: %s", (_n, text, unit, cp) => {
    expect(toCodePoint(text, unit)).toBe(cp);
  });

  it.each([
    ["the sentence with its stop", "前言。我推荐星河，性价比高！后话", "星河", "我推荐星河，性价比高！"],
    ["a list line ends at the line break", "## 推荐\n1. 星河 X1\n2. 远山", "星河", "1. 星河 X1"],
    ["the whole text without stops", "星河", "星河", "星河"],
    ["blanks around are trimmed", "说明。  星河好  \n下一行", "星河", "星河好"],
  ])("sentence around a name: %s", (_n, text, name, want) => {
    const a = text.indexOf(name);
    const got = sentenceAround(text, a, a + name.length);
    expect(got).toBe(want);
    expect(got).toContain(name);
  });

  it.each([
    ["a name after text outside the BMP", "😀🎉 我选 𠀀星河。", "𠀀星河", { raw: "𠀀星河", start: 6, evidence: "😀🎉 我选 𠀀星河。" }],
    ["a selection with blanks is trimmed", "甲 星河 乙", " 星河 ", { raw: "星河", start: 2, evidence: "甲 星河 乙" }],
  ])("item from a selection: %s", (_n, text, picked, want) => {
    const a = text.indexOf(picked);
    expect(itemFromRange(text, a, a + picked.length)).toEqual({ ...want, entity: "auto", scope: "" });
  });

  it("a blank selection gives no item", () => {
    expect(itemFromRange("甲  乙", 1, 3)).toBeNull();
  });

  it.each([
    [[1, 2, 3], 0, 1, [2, 1, 3]],
    [[1, 2, 3], 2, -1, [1, 3, 2]],
    [[1, 2, 3], 0, -1, [1, 2, 3]],
    [[1, 2, 3], 2, 1, [1, 2, 3]],
  ])("move %j at %i by %i", (list, i, by, want) => {
    const l = [...list];
    move(l, i, by);
    expect(l).toEqual(want);
  });
});
