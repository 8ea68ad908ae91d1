// Report exports built in the browser from the server's export rows: one
// table (header and one row per sample), written as CSV text or as an XLSX
// workbook. Every value comes from hostile answers, so the CSV guards cells
// that a spreadsheet would run as formulas and the workbook stores every text
// as a string cell, cut to the length a spreadsheet cell can hold.
// The package's own generator with its synchronous ZIP step: its default
// entry compresses large sheets in a worker made from a blob URL, which the
// workspace's script policy refuses. It is loaded when a workbook is asked for.
import { textOf } from "./format";

/** One item of the export rows document, as far as the report reads it. */
export type ExportItem = {
  id?: unknown; job?: unknown; q?: unknown; answer?: unknown; refs?: unknown; state?: unknown;
  attempts?: unknown; revision?: unknown; evidence?: unknown; sourceEvidence?: unknown; company?: unknown;
  lines?: unknown; targets?: unknown; snapshot?: unknown; [k: string]: unknown;
};

export type Cell = string | number;

export const HEADER = [
  "样本", "任务", "问题", "状态", "回答", "引用来源", "来源归属", "观点", "产品线", "目标对象", "尝试次数", "分析版本",
] as const;

/** Columns added from the sample's own payload, in the words the workspace shows. */
export const PAYLOAD_HEADER = ["渠道", "模型", "时间", "本方提及", "本方品牌或型号提及", "首选", "本方倾向"] as const;

/** The export's largest batch: the export rows action takes at most this many ids. */
export const EXPORT_BATCH = 40;

/** `ids` in batches of at most `size`, in order. */
export function batches<T>(ids: T[], size = EXPORT_BATCH): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < ids.length; i += size) out.push(ids.slice(i, i + size));
  return out;
}

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const int = (v: unknown): Cell => (typeof v === "number" && Number.isFinite(v) ? v : textOf(v));

/**
 * The report table: the header, then one row per item in the order given.
 * With `extra`, each row ends with the payload columns of its sample.
 */
export function reportTable(items: ExportItem[], questionText: (q: unknown) => string,
  extra?: (id: unknown) => Cell[], stateText: (v: unknown) => string = textOf, jobText: (v: unknown) => Cell = int): Cell[][] {
  const rows: Cell[][] = [extra ? [...HEADER, ...PAYLOAD_HEADER] : [...HEADER]];
  for (const it of items) {
    const evidence = list(it.evidence).map((e) => {
      const r = (e ?? {}) as Record<string, unknown>;
      return [r["对象"], r["动作"], r["评价倾向"], r["原句"]].map(textOf).join(" | ");
    });
    const owners = list(it.sourceEvidence).map((s) => {
      const r = (s ?? {}) as Record<string, unknown>;
      return `${textOf(r.owner)}：${textOf(r.original) || textOf(r.url)}`;
    });
    rows.push([
      int(it.id), jobText(it.job), questionText(it.q), stateText(it.state), textOf(it.answer),
      list(it.refs).map(textOf).join("\n"), owners.join("\n"), evidence.join("\n"),
      list(it.lines).map(textOf).join("、"), list(it.targets).map(textOf).join("、"), int(it.attempts), textOf(it.snapshot),
      ...(extra ? extra(it.id) : []),
    ]);
  }
  return rows;
}

// Cells that open with these characters are read as formulas by spreadsheet
// programs opening a CSV file; a leading apostrophe keeps them as text.
const FORMULA_START = /^[=+\-@\t\r]/;

export function csvCell(v: Cell): string {
  let s = typeof v === "number" ? String(v) : v;
  if (typeof v === "string" && FORMULA_START.test(s)) s = `'${s}`;
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

/** CSV text (RFC 4180, CRLF line ends) with a byte-order mark so that spreadsheet programs read it as UTF-8. */
export function toCsv(rows: Cell[][]): string {
  return "\uFEFF" + rows.map((r) => r.map(csvCell).join(",")).join("\r\n") + "\r\n";
}

/** The most characters one spreadsheet cell holds. */
export const CELL_LIMIT = 32767;
// Characters that XML 1.0 cannot carry at all (a workbook holding one does not open).
// eslint-disable-next-line no-control-regex
const XML_INVALID = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** One workbook cell: numbers stay numbers; texts are string cells (never formulas), cleaned and cut to the cell limit. */
export function xlsxCell(v: Cell): { type: StringConstructor | NumberConstructor; value: string | number } {
  if (typeof v === "number") return { type: Number, value: v };
  let s = v.replace(XML_INVALID, "");
  if (s.length > CELL_LIMIT) {
    s = s.slice(0, CELL_LIMIT);
    // Never leave half of a surrogate pair at the cut.
    if (/[\uD800-\uDBFF]$/.test(s)) s = s.slice(0, -1);
  }
  return { type: String, value: s };
}

/** The XLSX workbook of `rows` (one sheet). */
export async function toXlsx(rows: Cell[][], sheet = "报告"): Promise<Blob> {
  const { generateXlsxFileSync } = await import("write-excel-file/generate");
  const noFiles = () => Promise.reject(new Error("images are not written"));
  return generateXlsxFileSync(rows.map((r) => r.map(xlsxCell)), { sheet }, undefined, noFiles);
}

/** Starts the browser's download of `blob` under `name`. */
export function download(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}
