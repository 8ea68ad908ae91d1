// A chart's data as a table, read from the chart's own option: the table
// beside a chart is how a keyboard or a screen reader reaches the same
// points, and the same drill-downs, as a click on the canvas. Also the
// tooltips of every chart: their text, and the box that keeps them inside
// the chart.

export interface ChartTable {
  /** One heading per series. */
  columns: string[];
  /**
   * One row per category (or pie slice): its label and the value of each
   * series; a text where a data item carries one instead of a plain value
   * (a share with undecided answers reads "已判定 3 / 14（…）").
   */
  rows: { label: string; cells: (number | string | null)[] }[];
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

/** A data item's cell: its text when it carries one, else its number. */
function cellOf(d: unknown): number | string | null {
  const text = obj(d)?.text;
  return typeof text === "string" ? text : valueOf(d);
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
  // Series of one name are one figure drawn two ways (a line and the marks
  // beside it): one column, each cell from the first series with a value,
  // as the legend toggles them together.
  const names = series.map((s, i) => String(s.name ?? (series.length > 1 ? `系列${i + 1}` : "数值")));
  const columns = [...new Set(names)];
  const of = columns.map((c) => series.filter((_s, i) => names[i] === c));
  return {
    columns,
    rows: cats.map((label, i) => ({ label, cells: of.map((group) => firstCell(group.map((s) => list(s.data)[i]))) })),
  };
}

/** The first of a figure's data items that has a value, as a cell; null when none has. */
function firstCell(items: unknown[]): number | string | null {
  for (const d of items) {
    const c = cellOf(d);
    if (c !== null) return c;
  }
  return null;
}

const ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
const escapeHtml = (t: string) => t.replace(/[&<>"']/g, (c) => ESCAPES[c]);

/**
 * The tooltip of an axis-triggered chart, as HTML (the chart library shows
 * it as markup, so every name is escaped): the category, then one line per
 * series with its value and `unit`, or the text its data item carries.
 */
export function axisTooltip(params: unknown, unit: string): string {
  const items = list(params).map(obj).filter((p): p is Obj => p !== null);
  if (!items.length) return "";
  // Series of one name are one line, said by the first that has a value.
  const byName = new Map<string, Obj>();
  for (const p of items) {
    const name = String(p.seriesName ?? "");
    const had = byName.get(name);
    if (!had || (cellOf(had.data) === null && cellOf(p.data) !== null)) byName.set(name, p);
  }
  const lines = [...byName.values()].map((p) => {
    const cell = cellOf(p.data);
    const shown = typeof cell === "string" ? cell : cell === null ? "—" : `${cell}${unit}`;
    return `${typeof p.marker === "string" ? p.marker : ""}${escapeHtml(String(p.seriesName ?? ""))}：${escapeHtml(shown)}`;
  });
  return [escapeHtml(String(items[0].axisValueLabel ?? items[0].name ?? "")), ...lines].join("<br>");
}

/**
 * The box of a chart's tooltips (the axis or item tooltip, and the legend's
 * that shows a cut name whole): confined to the chart, never wider than it
 * whatever the font, long names wrapped, and moved at once. A tooltip that
 * glided from its last place would cross the chart's edge on its way, as
 * one left at a wide window's last point does after the window narrows.
 */
const TOOLTIP_BOX = {
  confine: true, transitionDuration: 0,
  extraCssText: "box-sizing: border-box; max-width: min(360px, 100%); white-space: normal; overflow-wrap: anywhere;",
};

/** `option` with each of its tooltips in TOOLTIP_BOX; an option without a tooltip is returned as it is. */
export function boundedTooltips<T>(option: T): T {
  const o = obj(option);
  if (!o || o.tooltip === undefined) return option;
  const tooltip = Array.isArray(o.tooltip) ? o.tooltip.map((t) => ({ ...obj(t), ...TOOLTIP_BOX })) : { ...obj(o.tooltip), ...TOOLTIP_BOX };
  return { ...o, tooltip } as T;
}
