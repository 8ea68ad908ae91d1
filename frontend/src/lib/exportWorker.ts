// One of an export's workers: asks the export rows action for the batches
// the page hands it, a few at a time, reads each reply and makes its CSV
// lines, which go back to the page as text. The page keeps only what only
// it holds (the tables, each batch's payload columns) and writes the lines in
// batch order, so a year's export does not parse and format on its thread. The page hands a worker its next batch while one is
// still out, so the next request leaves as soon as a reply is read, without
// a round trip through the page's thread.
import { ApiError } from "./api";
import { csvOfBatch, ReportRows, Turns, type BatchAsk, type ExportTables } from "./exportRows";

export type ToExporter =
  /** What every row reads, and how many requests this worker may have in flight. */
  | { type: "tables"; tables: ExportTables; requests: number }
  | { type: "batch"; seq: number; ask: BatchAsk };

export type FromExporter =
  | { seq: number; type: "csv"; count: number; text: string }
  | { seq: number; type: "error"; message: string; status: number | null };

const post = (m: FromExporter) => (self as unknown as Worker).postMessage(m);
let rows: ReportRows | null = null;
// The page shares the browser's connections to the server among its workers.
let turns = new Turns(1);

self.onmessage = (ev: MessageEvent<ToExporter>) => {
  const m = ev.data;
  if (m.type === "tables") {
    rows = new ReportRows(m.tables);
    turns = new Turns(Math.max(1, m.requests));
    return;
  }
  void turns.run(() => make(m));
};

async function make(m: Extract<ToExporter, { type: "batch" }>): Promise<void> {
  try {
    if (!rows) throw new Error("export tables missing");
    const made = await csvOfBatch(rows, m.ask);
    post({ seq: m.seq, type: "csv", count: made.count, text: made.text });
  } catch (e) {
    post({ seq: m.seq, type: "error", message: e instanceof Error ? e.message : String(e), status: e instanceof ApiError ? e.status : null });
  }
}
