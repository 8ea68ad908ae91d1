// A chart's data as a table, read from the chart's own option: the table
// beside a chart is how a keyboard or a screen reader reaches the same
// points, and the same drill-downs, as a click on the canvas.

export interface ChartTable {
  /** One heading per series. */
  columns: string[];
  /** One row per category (or pie slice): its label and the value of each series. */
  rows: { label: string; cells: (number | null)[] }[];
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : null);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : v === undefined || v === null ? [] : [v]);

/** A data item as a number: a bare value, [x, y] (y taken) or {value}. */
function valueOf(d: unknown): number | null {
  if (typeof d === "number") return Number.isFinite(d) ? d : null;
  if (Array.isArray(d)) return valueOf(d[d.length - 1]);
  const o = obj(d);
  return o ? valueOf(o.value) : null;
}

/** The categories of the option's category axis (x first, then y). */
function categories(option: Obj): string[] {
  for (const axis of [...list(option.xAxis), ...list(option.yAxis)]) {
    const a = obj(axis);
    if (a && a.type === "category" && Array.isArray(a.data)) return a.data.map((c) => String(obj(c)?.value ?? c));
  }
  return [];
}

export function chartTable(option: unknown): ChartTable {
  const o = obj(option) ?? {};
  const series = list(o.series).map(obj).filter((s): s is Obj => s !== null);
  if (series.length && series.every((s) => s.type === "pie")) {
    const data = list(series[0].data);
    return {
      columns: [String(series[0].name ?? "数量")],
      rows: data.map((d) => ({ label: String(obj(d)?.name ?? ""), cells: [valueOf(d)] })),
    };
  }
  const cats = categories(o);
  return {
    columns: series.map((s, i) => String(s.name ?? (series.length > 1 ? `系列${i + 1}` : "数值"))),
    rows: cats.map((label, i) => ({ label, cells: series.map((s) => valueOf(list(s.data)[i])) })),
  };
}
