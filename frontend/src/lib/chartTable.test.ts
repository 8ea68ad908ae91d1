import { describe, expect, it } from "vitest";
import { axisTooltip, chartTable } from "./chartTable";

describe("a chart's points as a table", () => {
  it.each([
    {
      name: "lines over a category x axis, a gap kept as no value",
      option: { xAxis: { type: "category", data: ["03-01", "03-02"] }, yAxis: { type: "value" },
        series: [{ name: "星河", type: "line", data: [12.5, null] }, { name: "远山", type: "line", data: [[0, 3], { value: 4 }] }] },
      want: { columns: ["星河", "远山"], rows: [{ label: "03-01", cells: [12.5, 3] }, { label: "03-02", cells: [null, 4] }] },
    },
    {
      name: "bars over a category y axis, an unnamed single series",
      option: { xAxis: { type: "value" }, yAxis: { type: "category", data: ["a.example"] }, series: [{ type: "bar", data: [7] }] },
      want: { columns: ["数值"], rows: [{ label: "a.example", cells: [7] }] },
    },
    {
      name: "pie slices",
      option: { series: [{ type: "pie", name: "回答数", data: [{ name: "正向", value: 3 }, { name: "负向", value: 1 }] }] },
      want: { columns: ["回答数"], rows: [{ label: "正向", cells: [3] }, { label: "负向", cells: [1] }] },
    },
    {
      name: "a share with undecided answers: its text, not a number",
      option: { xAxis: { type: "category", data: ["03-01"] }, series: [{ name: "星河", type: "line", data: [{ value: null, text: "已判定 14 / 84（3.6% – 86.9%）" }] }] },
      want: { columns: ["星河"], rows: [{ label: "03-01", cells: ["已判定 14 / 84（3.6% – 86.9%）"] }] },
    },
    {
      name: "a line and the marks of its partly judged points, of one name: one column",
      option: { xAxis: { type: "category", data: ["03-01", "03-02"] }, series: [
        { name: "星河", type: "line", data: [40, null] }, { name: "远山", type: "line", data: [null, 10] },
        { name: "星河", type: "line", data: [null, { value: 50, text: "已判定 2 / 3（33.3% – 66.7%）" }] }] },
      want: { columns: ["星河", "远山"], rows: [{ label: "03-01", cells: [40, null] }, { label: "03-02", cells: ["已判定 2 / 3（33.3% – 66.7%）", 10] }] },
    },
    { name: "nothing usable", option: { series: "x" }, want: { columns: [], rows: [] } },
  ])("$name", ({ option, want }) => {
    expect(chartTable(option)).toEqual(want);
  });
});

describe("an axis tooltip", () => {
  it.each([
    {
      name: "values with their unit, a gap as a dash, an undecided share as its text",
      params: [
        { axisValueLabel: "03-01", marker: "<i></i>", seriesName: "星河", data: 21.4 },
        { seriesName: "远山", data: null },
        { seriesName: "青木", data: { value: null, text: "未判定" } },
      ],
      want: "03-01<br><i></i>星河：21.4%<br>远山：—<br>青木：未判定",
    },
    {
      name: "names are text, never markup",
      params: [{ axisValueLabel: "03-01", seriesName: "<img src=x onerror=alert(1)>", data: 5 }],
      want: "03-01<br>&lt;img src=x onerror=alert(1)&gt;：5%",
    },
    {
      name: "a line and its marks of one name read once, by the one with a value",
      params: [
        { axisValueLabel: "03-02", seriesName: "星河", data: null },
        { seriesName: "远山", data: 10 },
        { seriesName: "星河", data: { value: 50, text: "已判定 2 / 3" } },
      ],
      want: "03-02<br>星河：已判定 2 / 3<br>远山：10%",
    },
    { name: "nothing to show", params: [], want: "" },
  ])("$name", ({ params, want }) => {
    expect(axisTooltip(params, "%")).toBe(want);
  });
});
