import { describe, expect, it } from "vitest";
import { entityChanges, idList, textList } from "./catalog";

describe("catalogue lists", () => {
  it.each([
    ["JSON text", '["甲","乙"]', ["甲", "乙"]],
    ["a decoded list, non-texts dropped", ["甲", 3, null], ["甲"]],
    ["text that is not JSON", "[甲", []],
    ["not a list", '{"a":1}', []],
    ["null", null, []],
  ])("texts of %s", (_n, v, want) => {
    expect(textList(v)).toEqual(want);
  });

  it.each([
    ["JSON text", "[3,1]", [3, 1]],
    ["a decoded list, non-integers dropped", [1, 2.5, "3", 4], [1, 4]],
    ["empty text", "", []],
  ])("ids of %s", (_n, v, want) => {
    expect(idList(v)).toEqual(want);
  });
});

describe("entity history changes", () => {
  const record = (extra: Record<string, unknown>) => JSON.stringify({
    id: 5, p: 1, kind: "model", side: "own", name: "星河X1", parent: 2, line: 7, aliases: '["X1"]', active: 1,
    series: "X", url: "", availability: "在售", exclusions: [], ...extra,
  });
  const names = (field: string, v: unknown) => `${field}#${String(v)}`;

  it.each([
    ["nothing changed", {}, []],
    ["the name", { name: "星河X2" }, [{ field: "name", label: "名称", before: "星河X1", after: "星河X2" }]],
    ["aliases stored as JSON text", { aliases: '["X1","一号"]' }, [{ field: "aliases", label: "别名", before: "X1", after: "X1、一号" }]],
    ["exclusions added", { exclusions: ["X1 Pro"] }, [{ field: "exclusions", label: "排除短语", before: "", after: "X1 Pro" }]],
    ["the line, by name", { line: 8 }, [{ field: "line", label: "产品线", before: "line#7", after: "line#8" }]],
    ["the line removed", { line: null }, [{ field: "line", label: "产品线", before: "line#7", after: "" }]],
    ["profile fields in order", { url: "https://a.example/x1", availability: "停产" }, [
      { field: "url", label: "产品页", before: "", after: "https://a.example/x1" },
      { field: "availability", label: "状态", before: "在售", after: "停产" },
    ]],
  ])("%s", (_n, after, want) => {
    expect(entityChanges(record({}), record(after), names)).toEqual(want);
  });

  it("a record that does not parse counts as empty", () => {
    expect(entityChanges("{", JSON.stringify({ name: "甲" })).map((c) => [c.field, c.before, c.after])).toEqual([["name", "", "甲"]]);
  });
});
