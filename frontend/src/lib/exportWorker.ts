// One of an export's workers: asks the export rows action for the batches
// the page hands it, a few at a time, reads each reply and makes its CSV
// lines, which go back to the page as UTF-8 bytes (transferred). The page
// keeps only what only it holds (the tables, each batch's payload columns)
// and writes the bytes in batch order, so a year's export does not parse and
// format on its thread. Once the page has copied a batch's bytes into the
// file it gives their buffer back, to be filled again: thousands of buffers
// left to the page's collector, which on a heap holding a year's samples
// runs seldom and does not count bytes outside the heap, had waited for it
// by the hundreds of MB. The page hands a worker its next batch while one is
// still out, so the next request leaves as soon as a reply is read, without
// a round trip through the page's thread.
import { ApiError } from "./api";
import { csvOfBatch, ReportRows, Turns, type BatchAsk, type ExportTables } from "./exportRows";

export type ToExporter =
  /** What every row reads, and how many requests this worker may have in flight. */
  | { type: "tables"; tables: ExportTables; requests: number }
  | { type: "batch"; seq: number; ask: BatchAsk }
  /** A buffer of bytes sent earlier, given back once the page copied them. */
  | { type: "spare"; buffer: ArrayBuffer };

export type FromExporter =
  | { seq: number; type: "csv"; count: number; bytes: Uint8Array }
  | { seq: number; type: "error"; message: string; status: number | null };

const post = (m: FromExporter, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(m, transfer);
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
  if (m.type === "spare") {
    if (spare.length < SPARE_MOST && m.buffer.byteLength <= SPARE_LARGEST) spare.push(m.buffer);
    return;
  }
  void turns.run(() => make(m));
};

// Buffers given back: about the batches the page may hold at once, none
// kept that only an outsized batch needed (a batch's lines take about 100 KB).
const SPARE_MOST = 16;
const SPARE_LARGEST = 1 << 20;
const spare: ArrayBuffer[] = [];
const encoder = new TextEncoder();

/** `text` as UTF-8, in a buffer given back where one is large enough: a UTF-16 unit takes three bytes at most. */
function encoded(text: string): Uint8Array {
  const most = 3 * text.length;
  const at = spare.findIndex((b) => b.byteLength >= most);
  const buffer = at >= 0 ? spare.splice(at, 1)[0] : new ArrayBuffer(Math.max(most, 64 << 10));
  return new Uint8Array(buffer, 0, encoder.encodeInto(text, new Uint8Array(buffer)).written);
}

async function make(m: Extract<ToExporter, { type: "batch" }>): Promise<void> {
  try {
    if (!rows) throw new Error("export tables missing");
    const made = await csvOfBatch(rows, m.ask);
    const bytes = encoded(made.text);
    post({ seq: m.seq, type: "csv", count: made.count, bytes }, [bytes.buffer as ArrayBuffer]);
  } catch (e) {
    post({ seq: m.seq, type: "error", message: e instanceof Error ? e.message : String(e), status: e instanceof ApiError ? e.status : null });
  }
}
