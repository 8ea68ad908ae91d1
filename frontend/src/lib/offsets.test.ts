import { describe, expect, it } from "vitest";
import { codePointIndex, segments, toUtf16 } from "./offsets";

describe("code-point to UTF-16 offsets", () => {
  it.each([
    // text, code-point offset, UTF-16 offset
    ["abc", 2, 2],
    ["品牌甲很好", 2, 2],
    ["😀ab", 1, 2],
    ["😀ab", 2, 3],
    ["a😀😀b", 3, 5],
    ["a😀😀b", 4, 6],
    ["abc", 99, 3],
    ["abc", -1, 0],
    ["\ud800x", 1, 1], // a lone surrogate is one code point
  ])("%s at %i → %i", (text, cp, unit) => {
    expect(toUtf16(codePointIndex(text), cp)).toBe(unit);
  });
});

describe("highlight segments", () => {
  const cases: { name: string; text: string; spans: { start: number; end: number; claim: number }[]; want: [string, number[]][] }[] = [
    { name: "plain text", text: "abc", spans: [], want: [["abc", []]] },
    { name: "middle span", text: "买甲品牌吧", spans: [{ start: 1, end: 3, claim: 0 }], want: [["买", []], ["甲品", [0]], ["牌吧", []]] },
    {
      name: "after characters outside the BMP",
      text: "😀😀星河X1不错",
      spans: [{ start: 2, end: 6, claim: 0 }],
      want: [["😀😀", []], ["星河X1", [0]], ["不错", []]],
    },
    {
      name: "overlapping spans",
      text: "abcdef",
      spans: [{ start: 0, end: 4, claim: 0 }, { start: 2, end: 6, claim: 1 }],
      want: [["ab", [0]], ["cd", [0, 1]], ["ef", [1]]],
    },
    { name: "empty and inverted spans dropped", text: "abc", spans: [{ start: 2, end: 2, claim: 0 }, { start: 3, end: 1, claim: 1 }], want: [["abc", []]] },
    { name: "span past the end clamps", text: "ab", spans: [{ start: 1, end: 50, claim: 0 }], want: [["a", []], ["b", [0]]] },
  ];
  it.each(cases)("$name", ({ text, spans, want }) => {
    expect(segments(text, spans).map((s) => [s.text, s.claims])).toEqual(want);
  });
});
