import { describe, expect, it } from "vitest";
import { chartTable } from "./chartTable";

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
    { name: "nothing usable", option: { series: "x" }, want: { columns: [], rows: [] } },
  ])("$name", ({ option, want }) => {
    expect(chartTable(option)).toEqual(want);
  });
});
