// @vitest-environment node
// Report exports: CSV quoting (and formula guarding) of hostile answer text,
// and the cells of the XLSX workbook read back from the archive.
import { describe, expect, it } from "vitest";
import { strFromU8, unzipSync } from "fflate";
import { batches, CELL_LIMIT, csvCell, PAYLOAD_HEADER, reportTable, toCsv, toXlsx, xlsxCell } from "./exports";

describe("CSV cells", () => {
  it.each([
    ["plain text", "星河X1 更适合家用", "星河X1 更适合家用"],
    ["a comma", "甲,乙", '"甲,乙"'],
    ["quotes", '他说"推荐"', '"他说""推荐"""'],
    ["a line break", "第一行\n第二行", '"第一行\n第二行"'],
    ["a carriage return", "a\rb", "\"a\rb\""],
    ["a formula", "=HYPERLINK(\"http://x\")", '"\'=HYPERLINK(""http://x"")"'],
    ["a leading plus, minus or at", "-1+2", "'-1+2"],
    ["an at sign", "@SUM(A1)", "'@SUM(A1)"],
    ["a number", 42, "42"],
  ])("%s", (_n, value, want) => {
    expect(csvCell(value)).toBe(want);
  });

  it("writes a byte-order mark and CRLF rows", () => {
    expect(toCsv([["a", "b"], [1, "x,y"]])).toBe('\uFEFFa,b\r\n1,"x,y"\r\n');
  });
});

describe("report table", () => {
  it("joins lists into one cell each and names the question", () => {
    const rows = reportTable([{
      id: 7, job: 2, q: 3, state: "done", answer: "推荐星河", refs: ["https://a.example/1", "https://b.example/2"],
      sourceEvidence: [{ url: "https://a.example/1", original: null, owner: "我方" }],
      evidence: [{ 对象: "星河", 动作: "明确推荐", 评价倾向: "正向", 原句: "推荐星河" }],
      lines: ["扫地机"], targets: ["星河", "远山"], attempts: 1, snapshot: "任务 2 / 分析修订 0",
    }, { id: "hostile", refs: "not a list", evidence: [null] }], (q) => (q === 3 ? "哪款好" : ""));
    expect(rows[1]).toEqual([7, 2, "哪款好", "done", "推荐星河", "https://a.example/1\nhttps://b.example/2",
      "我方：https://a.example/1", "星河 | 明确推荐 | 正向 | 推荐星河", "扫地机", "星河、远山", 1, "任务 2 / 分析修订 0"]);
    expect(rows[2].slice(0, 8)).toEqual(["hostile", "", "", "", "", "", "", " |  |  | "]);
  });
});

describe("export of a whole selection", () => {
  it.each([
    [0, []], [1, [1]], [40, [40]], [41, [40, 1]], [85, [40, 40, 5]],
  ])("%i ids go in batches of %j, in order", (n, sizes) => {
    const ids = Array.from({ length: n }, (_, i) => i + 1);
    const b = batches(ids);
    expect(b.map((x) => x.length)).toEqual(sizes);
    expect(b.flat()).toEqual(ids);
  });

  it("each row ends with its sample's own columns, the state and the job in the UI's words", () => {
    const rows = reportTable([{ id: 7, job: 2, state: "done" }, { id: 9, job: 5, state: "failed" }], () => "",
      (id) => (id === 7 ? ["接口", "m-1", "2026/03/01 12:00", "否", "是", "星河", "正向"] : ["", "", "", "", "", "", ""]),
      (v) => (v === "done" ? "已完成" : "失败"), (j) => (j === 2 ? "每周监测" : `#${j}`));
    expect(rows[0].slice(-PAYLOAD_HEADER.length)).toEqual([...PAYLOAD_HEADER]);
    expect([rows[1][1], rows[2][1]]).toEqual(["每周监测", "#5"]);
    expect(rows[1][3]).toBe("已完成");
    expect(rows[1].slice(-7)).toEqual(["接口", "m-1", "2026/03/01 12:00", "否", "是", "星河", "正向"]);
    expect(rows[2].length).toBe(rows[0].length);
  });
});

describe("XLSX cells", () => {
  it.each([
    ["a number stays a number", 3, { type: Number, value: 3 }],
    ["a formula-like text is a string", "=1+1", { type: String, value: "=1+1" }],
    ["control characters XML cannot carry are dropped", "a\u0000b\u0007c\td", { type: String, value: "abc\td" }],
    ["a lone surrogate is dropped", "x\uD800y", { type: String, value: "xy" }],
  ])("%s", (_n, v, want) => {
    expect(xlsxCell(v)).toEqual(want);
  });

  it("cuts a long text at the cell limit without splitting a character", () => {
    const long = "a".repeat(CELL_LIMIT - 1) + "😀" + "b";
    const cell = xlsxCell(long);
    expect(cell.value).toBe("a".repeat(CELL_LIMIT - 1));
  });

  it("the workbook's sheet holds the texts and numbers of the table", async () => {
    const blob = await toXlsx([["样本", "回答"], [12, "=cmd|' /C calc'!A0 <b>&amp;"]]);
    const files = unzipSync(new Uint8Array(await blob.arrayBuffer()));
    const names = Object.keys(files);
    expect(names).toContain("xl/worksheets/sheet1.xml");
    const sheet = strFromU8(files["xl/worksheets/sheet1.xml"]);
    const shared = names.includes("xl/sharedStrings.xml") ? strFromU8(files["xl/sharedStrings.xml"]) : "";
    const all = sheet + shared;
    expect(all).toContain("样本");
    expect(all).toContain("=cmd|' /C calc'!A0 &lt;b&gt;&amp;amp;");
    expect(sheet).not.toContain("<f>");
    expect(sheet).toMatch(/<v>12<\/v>/);
  });
});
