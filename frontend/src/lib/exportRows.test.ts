// @vitest-environment node
// The rows an export's workers make: the items a reply holds (hostile bodies
// give none), and the tables the page sends once standing for what it looked
// up per row, byte for byte.
import { describe, expect, it } from "vitest";
import { csvLines, exportTables, itemsOf, NO_PAYLOAD, ReportRows, reportRows, type Cell, type ExportItem } from "./exportRows";
import { stateLabel } from "./format";

describe("the items of an export rows reply", () => {
  it.each([
    ["no body", null, 0],
    ["a text", "<html>", 0],
    ["a list", [{ id: 1 }], 0],
    ["items that are not a list", { items: { id: 1 } }, 0],
    ["items with values that are not objects", { items: [{ id: 1 }, null, 3, "x", [2], { id: 2 }] }, 2],
    ["items", { items: [{ id: 1 }, { id: 2 }] }, 2],
  ])("%s", (_n, body, n) => {
    expect(itemsOf(body).length).toBe(n);
  });
});

describe("rows made from the export's tables", () => {
  const catalog = [{ id: 1, body: "哪款扫地机好" }, null, { id: 1, body: "重复的条目" }, { id: 2, body: "=SUM(A1)" }];
  const samples = [
    { id: 10, q: 1, question: "样本里的旧文本" },
    { id: 11, q: 3, question: 7 },
    { id: 12, q: 3, question: "只在样本里的问题" },
    { id: 13, q: 3, question: "后来的样本" },
  ];
  const jobs = [{ id: 1, name: "每周监测" }, { id: 2, name: "" }];
  const items: ExportItem[] = [
    { id: 10, job: 1, q: 1, state: "done", answer: "甲,乙" },
    { id: 11, job: 2, q: 3, state: "claimed", answer: '他说"推荐"' },
    { id: 12, job: 9, q: 2, state: "failed", answer: "第一行\r\n第二行" },
    { id: 99, job: "x", q: 4, state: 5, answer: "😀" },
  ];
  const ids = [12, 10, 11];
  const columns: Cell[][] = [["接口", "m-2", "2026/03/02 08:00", "否", "", "", ""], ["网页录入", "m-1", "2026/03/01 12:00", "是", "是", "星河", "正向"],
    ["接口", "m-1", "—", "", "", "", ""]];

  it("name each question, job and sample as the page's own lookups did", () => {
    const rows = new ReportRows(exportTables(catalog, samples, jobs)).rows(items, (id) => (id === 10 ? columns[1] : NO_PAYLOAD));
    expect(rows.map((r) => r.slice(1, 3))).toEqual([
      ["每周监测", "哪款扫地机好"], ["#2", "只在样本里的问题"], ["#9", "=SUM(A1)"], ["x", ""],
    ]);
    expect(rows.map((r) => r[3])).toEqual([stateLabel("done"), stateLabel("claimed"), stateLabel("failed"), ""]);
    expect(rows[0].slice(-7)).toEqual(columns[1]);
    expect(rows[3].slice(-7)).toEqual([...NO_PAYLOAD]);
  });

  it("the CSV lines are the rows' text, each row ended by its own id's columns", () => {
    const tables = exportTables(catalog, samples, jobs);
    // Sent to a worker, the tables are copied as the structured clone copies them.
    const made = new ReportRows(structuredClone(tables)).csv(items, ids, structuredClone(columns));
    const byId = new Map<unknown, Cell[]>(ids.map((id, i) => [id, columns[i]]));
    const question = (q: unknown) => (q === 1 ? "哪款扫地机好" : q === 2 ? "=SUM(A1)" : q === 3 ? "只在样本里的问题" : "");
    const job = (j: unknown): Cell => (j === 1 ? "每周监测" : typeof j === "number" ? `#${j}` : String(j));
    const text = csvLines(reportRows(items, question, (id) => byId.get(id) ?? [...NO_PAYLOAD], stateLabel, job));
    expect(made).toBe(text);
    expect(text.endsWith(`\r\n99,x,,,😀${",".repeat(14)}\r\n`)).toBe(true);
  });
});
