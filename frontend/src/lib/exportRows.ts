// The report's rows and their CSV text, and one batch of export rows asked
// for and made into CSV bytes. Kept apart from exports.ts (which loads the
// workbook writer) so that the export workers (exportWorker.ts) take only
// this, the request and the words of the states.
import { action } from "./api";
import { stateLabel, textOf } from "./format";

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

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const int = (v: unknown): Cell => (typeof v === "number" && Number.isFinite(v) ? v : textOf(v));

/** The report's header row; with `extra`, followed by the payload columns' names. */
export function reportHeader(extra: boolean): Cell[] {
  return extra ? [...HEADER, ...PAYLOAD_HEADER] : [...HEADER];
}

/** One report row per item, in the order given (no header): see reportTable. */
export function reportRows(items: ExportItem[], questionText: (q: unknown) => string,
  extra?: (id: unknown) => Cell[], stateText: (v: unknown) => string = textOf, jobText: (v: unknown) => Cell = int): Cell[][] {
  const rows: Cell[][] = [];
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

/**
 * The report table: the header, then one row per item in the order given.
 * With `extra`, each row ends with the payload columns of its sample.
 */
export function reportTable(items: ExportItem[], questionText: (q: unknown) => string,
  extra?: (id: unknown) => Cell[], stateText: (v: unknown) => string = textOf, jobText: (v: unknown) => Cell = int): Cell[][] {
  return [reportHeader(!!extra), ...reportRows(items, questionText, extra, stateText, jobText)];
}

// Cells that open with these characters are read as formulas by spreadsheet
// programs opening a CSV file; a leading apostrophe keeps them as text.
const FORMULA_START = /^[=+\-@\t\r]/;

export function csvCell(v: Cell): string {
  let s = typeof v === "number" ? String(v) : v;
  if (typeof v === "string" && FORMULA_START.test(s)) s = `'${s}`;
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

export const CSV_MARK = "\uFEFF";

/** CSV text (RFC 4180, CRLF line ends) with a byte-order mark so that spreadsheet programs read it as UTF-8. */
export function toCsv(rows: Cell[][]): string {
  return CSV_MARK + csvLines(rows);
}

/** The CSV lines of `rows`, each ended by CRLF, without the byte-order mark. */
export function csvLines(rows: Cell[][]): string {
  let s = "";
  for (const r of rows) s += r.map(csvCell).join(",") + "\r\n";
  return s;
}

/** The items of an export rows reply; a body that is not such a document holds none (the export then falls short). */
export function itemsOf(body: unknown): ExportItem[] {
  const items = body && typeof body === "object" ? (body as { items?: unknown }).items : undefined;
  if (!Array.isArray(items)) return [];
  // An item that is not an object is no row: it counts as missing.
  return items.every(isItem) ? items : items.filter(isItem);
}

const isItem = (v: unknown): v is ExportItem => !!v && typeof v === "object" && !Array.isArray(v);

/**
 * What only the page holds and every row reads, sent once per export: each
 * question's text (the catalogue's, else that of a held sample asking it)
 * and each job's name, as lists of pairs.
 */
export interface ExportTables {
  questions: [unknown, unknown][];
  jobs: [unknown, unknown][];
}

/**
 * The tables of one export: a question the catalogue lists takes its first
 * entry's text; another takes the question text of the first held sample
 * asking it that carries one.
 */
export function exportTables(catalogQuestions: unknown, samples: Iterable<{ q?: unknown; question?: unknown }>,
  jobs: Iterable<{ id: unknown; name?: unknown }>): ExportTables {
  const questions = new Map<unknown, unknown>();
  for (const x of list(catalogQuestions)) {
    if (!x || typeof x !== "object") continue;
    const { id, body } = x as { id?: unknown; body?: unknown };
    if (!questions.has(id)) questions.set(id, body);
  }
  for (const s of samples) if (typeof s.question === "string" && !questions.has(s.q)) questions.set(s.q, s.question);
  return { questions: [...questions], jobs: [...jobs].map((j) => [j.id, j.name]) };
}

/** A job's name as the pages give it: one no longer listed (or unnamed) by its number. */
export function jobLabel(names: ReadonlyMap<unknown, unknown>, id: number): string {
  return (names.get(id) || `#${id}`) as string;
}

/** The seven payload columns of a sample the page does not hold. */
export const NO_PAYLOAD: readonly Cell[] = ["", "", "", "", "", "", ""];

/** The report's rows in the page's words, from an export's tables. */
export class ReportRows {
  private readonly questions: Map<unknown, unknown>;
  private readonly jobs: Map<unknown, unknown>;

  constructor(tables: ExportTables) {
    this.questions = new Map(tables.questions);
    this.jobs = new Map(tables.jobs);
  }

  private readonly question = (q: unknown) => (this.questions.get(q) ?? "") as string;
  private readonly job = (v: unknown): Cell => (typeof v === "number" ? jobLabel(this.jobs, v) : textOf(v));

  /** The rows of `items`, each ended by its sample's payload columns (`extra`). */
  rows(items: ExportItem[], extra: (id: unknown) => readonly Cell[]): Cell[][] {
    return reportRows(items, this.question, extra as (id: unknown) => Cell[], stateLabel, this.job);
  }

  /**
   * The CSV lines of `items`, each row ended by the payload columns given
   * for its id (`columns[i]` for `ids[i]`). An item of an id not asked for
   * gets none: the page gave only the batch's.
   */
  csv(items: ExportItem[], ids: readonly number[], columns: readonly (readonly Cell[])[]): string {
    const byId = new Map<unknown, readonly Cell[]>();
    ids.forEach((id, i) => byId.set(id, columns[i] ?? NO_PAYLOAD));
    return csvLines(this.rows(items, (id) => byId.get(id) ?? NO_PAYLOAD));
  }
}

/** One batch of an export as the page asks for it: the ids, the project and cursor, and each id's payload columns. */
export interface BatchAsk {
  project: unknown;
  cursor: string | null;
  ids: number[];
  columns: Cell[][];
}

/** A batch made: how many items the reply held, and their CSV lines. */
export interface CsvLines {
  count: number;
  text: string;
}

/**
 * A batch as the file takes it: its item count and its CSV lines as UTF-8.
 * `done`, where given, is told once the file has copied the bytes: their
 * buffer then goes back to the worker that filled it, to be filled again.
 */
export interface CsvBatch {
  count: number;
  bytes: Uint8Array;
  done?: () => void;
}

/** The most one reply of 40 export rows may take: past it the export fails rather than hold it. */
export const EXPORT_REPLY_MAX = 64 << 20;

/** Asks the export rows action for one batch and makes its CSV lines. */
export async function csvOfBatch(rows: ReportRows, ask: BatchAsk): Promise<CsvLines> {
  const body = await action<unknown>("export_rows", { p: ask.project, ids: ask.ids, cursor: ask.cursor }, EXPORT_REPLY_MAX);
  const items = itemsOf(body);
  return { count: items.length, text: rows.csv(items, ask.ids, ask.columns) };
}

/** At most `limit` runs at once; a run that ends hands its turn straight to the next waiting. */
export class Turns {
  private running = 0;
  private waiting: (() => void)[] = [];

  constructor(private readonly limit: number) {}

  async run<T>(f: () => Promise<T>): Promise<T> {
    if (this.running >= this.limit) await new Promise<void>((r) => this.waiting.push(r));
    else this.running++;
    try {
      return await f();
    } finally {
      const next = this.waiting.shift();
      if (next) next();
      else this.running--;
    }
  }
}
