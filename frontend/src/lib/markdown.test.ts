import { describe, expect, it } from "vitest";
import { parse, render, safeHref, shownText, type Block } from "./markdown";

// A claim over the first occurrence of `quote` in `src`, in code points as the server counts.
function over(src: string, quote: string, claim = 0, nth = 0) {
  let unit = -1;
  for (let k = 0; k <= nth; k++) unit = src.indexOf(quote, unit + 1);
  const start = Array.from(src.slice(0, unit)).length;
  return { start, end: start + Array.from(quote).length, claim };
}
const sourceOf = (blocks: Block[]) => blocks.flatMap((b) => b.runs).map((r) => r.text).join("");
// The visible text each claim covers, and the style of its visible runs.
function marked(blocks: Block[], claim: number) {
  const runs = blocks.flatMap((b) => b.runs).filter((r) => r.claims.includes(claim));
  return {
    all: runs.map((r) => r.text).join(""),
    shown: runs.filter((r) => !r.hidden).map((r) => r.text).join(""),
    styles: runs.filter((r) => !r.hidden).map((r) => [r.strong && "strong", r.em && "em", r.code && "code", r.href && "link"].filter(Boolean).join("+")),
  };
}

describe("markdown rendering", () => {
  it.each([
    ["strong and emphasis", "推荐**星河**和*远山*。", "推荐星河和远山。"],
    ["underscore inside a word stays text", "snake_case_name 与 __粗__", "snake_case_name 与 粗"],
    ["inline code keeps its stars", "运行 `a**b**` 即可", "运行 a**b** 即可"],
    ["escaped marker", "价格 \\*不含税\\*", "价格 *不含税*"],
    ["heading, bullets, numbers, quote, rule", "# 结论\n- 星河\n2. 远山\n> 引用\n---\n尾", "结论\n星河\n2. 远山\n引用\n\n尾"],
    ["fenced code is not parsed", "```\n**x**\n```\n完", "\n**x**\n\n完"],
    ["link shows its text", "见[官网](https://a.example/x)。", "见官网。"],
    ["link target with parentheses", "[词条](https://w.example/a_(b)) 完", "词条 完"],
    ["unclosed markers stay text", "3 * 4 = 12，**注意", "3 * 4 = 12，**注意"],
    ["markup is text", "<b>好</b> <img src=x onerror=alert(1)>", "<b>好</b> <img src=x onerror=alert(1)>"],
  ])("%s", (_name, src, shown) => {
    const blocks = parse(src);
    expect(sourceOf(blocks)).toBe(src);
    expect(shownText(blocks)).toBe(shown);
  });

  it.each([
    ["https://a.example/p?q=1", "https://a.example/p?q=1"],
    ["HTTP://a.example", "http://a.example/"],
    ["<https://a.example/x>", "https://a.example/x"],
    ["javascript:alert(1)", null],
    ["JaVaScRiPt:alert(1)", null],
    [" javascript:alert(1)", null],
    ["data:text/html,<script>alert(1)</script>", null],
    ["vbscript:x", null],
    ["//evil.example", null],
    ["/relative", null],
    ["https://a.example/\"onmouseover=x", null],
    ["https://w.example/a_(b)", "https://w.example/a_(b)"],
  ])("link target %s → %s", (raw, want) => {
    expect(safeHref(raw)).toBe(want);
    const blocks = parse(`[点此](${raw})`);
    const links = blocks.flatMap((b) => b.runs).filter((r) => r.text === "点此");
    expect(links.map((r) => r.href)).toEqual([want]);
  });
});

describe("claims over rendered markdown", () => {
  const cases: { name: string; src: string; quote: string; nth?: number; shown: string; styles: string[] }[] = [
    { name: "inside strong", src: "我推荐**星河X1**。", quote: "星河X1", shown: "星河X1", styles: ["strong"] },
    { name: "inside emphasis inside a link", src: "见[*星河*官网](https://a.example)", quote: "星河", shown: "星河", styles: ["em+link"] },
    { name: "over a whole link", src: "见[星河官网](https://a.example)吧", quote: "[星河官网](https://a.example)", shown: "星河官网", styles: ["link"] },
    { name: "starting before a marker, ending inside", src: "首选 **星河** 吧", quote: "选 **星", shown: "选 星", styles: ["", "strong"] },
    { name: "starting inside, ending after", src: "*远山Pro* 偏贵", quote: "Pro* 偏", shown: "Pro 偏", styles: ["em", ""] },
    { name: "after text outside the BMP", src: "😀𠀀 **星河X1** 🎉*远山*", quote: "远山", shown: "远山", styles: ["em"] },
    { name: "outside the BMP inside the claim", src: "**😀星河** 好", quote: "😀星河", shown: "😀星河", styles: ["strong"] },
    { name: "across a line break and a bullet", src: "- 星河\n- 远山", quote: "河\n- 远", shown: "河远", styles: ["", ""] },
    { name: "second occurrence", src: "星河，**星河**", quote: "星河", nth: 1, shown: "星河", styles: ["strong"] },
  ];
  it.each(cases)("$name", ({ src, quote, nth, shown, styles }) => {
    const blocks = render(src, [over(src, quote, 0, nth)]);
    expect(sourceOf(blocks)).toBe(src);
    const m = marked(blocks, 0);
    expect(m.all).toBe(quote);
    expect(m.shown).toBe(shown);
    expect(m.styles).toEqual(styles);
  });

  it("overlapping claims and claims past the end", () => {
    const src = "**abcdef**";
    const blocks = render(src, [{ start: 2, end: 6, claim: 0 }, { start: 4, end: 99, claim: 1 }, { start: 5, end: 5, claim: 2 }]);
    expect(blocks[0].runs.filter((r) => r.claims.length).map((r) => [r.text, r.claims])).toEqual([
      ["ab", [0]], ["cd", [0, 1]], ["ef", [1]], ["**", [1]],
    ]);
  });
});

describe("footnotes and citation marks", () => {
  // source, what a reader sees, the labels shown raised, the link a definition makes
  it.each([
    ["a reference and its definition", "星河续航最好[^1]。\n\n[^1]: https://review.example/a", "星河续航最好1。\n\n1https://review.example/a", ["1", "1"], "https://review.example/a"],
    ["a definition in words", "[^注]: 来自厂商说明", "注来自厂商说明", ["注"], null],
    ["a citation mark", "推荐远山【3†source】和星河【4:0†来源】。", "推荐远山3和星河4:0。", ["3", "4:0"], null],
    // Twins: brackets in prose stay text.
    ["a bracket that is no reference", "见 [^ 说明] 与 [^a b]", "见 [^ 说明] 与 [^a b]", [], null],
    ["a lenticular bracket in prose", "【推荐】星河【3 source】", "【推荐】星河【3 source】", [], null],
    ["a reference inside code", "`[^1]` 与 `【1†source】`", "[^1] 与 【1†source】", [], null],
    ["an unsafe address stays text", "[^2]: javascript:alert(1)", "2javascript:alert(1)", ["2"], null],
  ])("%s", (_name, src, shown, labels, href) => {
    const blocks = parse(src);
    expect(sourceOf(blocks)).toBe(src);
    expect(shownText(blocks)).toBe(shown);
    const runs = blocks.flatMap((b) => b.runs);
    expect(runs.filter((r) => r.note && !r.hidden).map((r) => r.text)).toEqual(labels);
    expect(runs.find((r) => r.href)?.href ?? null).toBe(href);
  });

  it("a claim over a cited sentence keeps its mark", () => {
    const src = "远山值得买【3†source】。";
    const m = marked(render(src, [over(src, "远山值得买【3†source】")]), 0);
    expect([m.all, m.shown]).toEqual(["远山值得买【3†source】", "远山值得买3"]);
  });
});
