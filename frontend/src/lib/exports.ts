// Report exports built in the browser from the server's export rows: one
// table (header and one row per sample), written as CSV text or as an XLSX
// workbook. Every value comes from hostile answers, so the CSV guards cells
// that a spreadsheet would run as formulas and the workbook stores every text
// as a string cell, cut to the length a spreadsheet cell can hold.
// The package's own generator with its synchronous ZIP step: its default
// entry compresses large sheets in a worker made from a blob URL, which the
// workspace's script policy refuses. It is loaded when a workbook is asked for.
import { fmtNum } from "./format";
import { CSV_MARK, csvLines, type Cell, type CsvBatch, type ExportItem } from "./exportRows";

export {
  csvCell, csvLines, HEADER, PAYLOAD_HEADER, reportHeader, reportRows, reportTable, toCsv, type Cell, type ExportItem,
} from "./exportRows";

/** The export's largest batch: the export rows action takes at most this many ids. */
export const EXPORT_BATCH = 40;

/** `ids` in batches of at most `size`, in order. */
export function batches<T>(ids: T[], size = EXPORT_BATCH): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < ids.length; i += size) out.push(ids.slice(i, i + size));
  return out;
}

// Parts gathered before they are handed to a Blob: the browser keeps a
// Blob's bytes outside the script's heap, so a year's file never sits there
// whole.
const BLOB_PART_SIZE = 4 << 20;

/** A file's part: text, or bytes of UTF-8. */
export type FilePart = string | Uint8Array;

const encoder = new TextEncoder();

/**
 * `part` added to the `size` bytes gathered in `into`, which `room` replaces
 * (keeping what it holds) when the part may not fit: a text is encoded
 * straight in, a UTF-16 unit taking three bytes at most. Returns the buffer
 * and the bytes it now holds.
 */
function gather(into: Uint8Array, size: number, part: FilePart, room: (size: number) => Uint8Array): [Uint8Array, number] {
  const most = size + (typeof part === "string" ? 3 * part.length : part.byteLength);
  if (most > into.byteLength) {
    const next = room(most);
    next.set(into.subarray(0, size));
    into = next;
  }
  if (typeof part === "string") return [into, size + encoder.encodeInto(part, into.subarray(size)).written];
  into.set(part, size);
  return [into, size + part.byteLength];
}

// Room for a write or a Blob's part and a part of a quarter of it more, so that its parts seldom outgrow one buffer.
const roomFor = (bound: number) => bound + (bound >> 2);
const roomy = (bound: number, size: number) => new Uint8Array(Math.max(size, roomFor(bound)));
const NONE = new Uint8Array(0);

/**
 * A file built from parts: texts or bytes appended in order, turned into
 * Blobs as they grow. Each part is copied as it comes (its giver may fill it
 * again), into one buffer that each Blob copies in turn.
 */
export class FileParts {
  private parts: Blob[] = [];
  private gathered: Uint8Array = NONE;
  private size = 0;

  constructor(private readonly type: string) {}

  add(part: FilePart): void {
    [this.gathered, this.size] = gather(this.gathered, this.size, part, (size) => roomy(BLOB_PART_SIZE, size));
    if (this.size >= BLOB_PART_SIZE) this.flush();
  }

  blob(): Blob {
    this.flush();
    this.gathered = NONE;
    return new Blob(this.parts, { type: this.type });
  }

  private flush(): void {
    if (!this.size) return;
    this.parts.push(new Blob([this.gathered.subarray(0, this.size) as Uint8Array<ArrayBuffer>]));
    this.size = 0;
  }
}

/**
 * What a file the user chose takes its bytes through: the part of a writable
 * file stream the export uses. As the browser's stream does, a write has
 * taken its bytes once it resolves: the caller may then fill them again.
 */
export interface FileWriter {
  write(data: Uint8Array): Promise<void>;
  close(): Promise<void>;
  abort(): Promise<void>;
}

/** How a chosen file is written: one write per `write` bytes at least, at most `queued` bytes waiting for the disk. */
export interface FileBounds { write: number; queued: number }
// A write per batch cost about as much as the file's text itself (each is a
// round trip to the browser); a disk slower than the server would otherwise
// leave the whole file waiting in the tab. Each write also passes through
// the browser's other processes, which hold a few of them at once: writes of
// 1 MiB kept a year's file as fast as writes of 4 MiB, with some 60 MB less
// of the browser's memory while it was written.
export const FILE_BOUNDS: FileBounds = { write: 1 << 20, queued: 8 << 20 };

/**
 * A file written as its parts come, to a file the user chose: the browser
 * holds none of it beyond `bounds.queued`. Writes are queued in order; the
 * first failure stops the rest. `close` keeps the file, `abort` leaves none
 * (the browser writes to a file of its own until then).
 */
export class StreamedFile {
  private writing: Promise<void> = Promise.resolve();
  private failure: { error: unknown } | null = null;
  // The write being gathered: each part is copied in as it comes (its giver
  // may fill it again). A written buffer is filled again rather than left to
  // the page's collector, which on a heap holding a year's samples runs
  // seldom and does not count bytes outside the heap: a year's buffers, each
  // kept alive across a write, had been left waiting for it, hundreds of MB.
  private gathered: Uint8Array | null = null;
  private size = 0;
  private spare: Uint8Array[] = [];
  private queued = 0;

  constructor(private readonly out: FileWriter, private readonly bounds: FileBounds = FILE_BOUNDS) {}

  add(part: FilePart): void {
    [this.gathered, this.size] = gather(this.gathered ?? NONE, this.size, part, (size) => this.spaceFor(size));
    if (this.size >= this.bounds.write) this.flush();
  }

  /** Resolves once the bytes waiting for the disk are within their bound: the export asks for no more than the file takes. */
  async room(): Promise<void> {
    while (this.queued > this.bounds.queued && !this.failure) await this.writing;
  }

  /** A buffer of `size` bytes at least: a spare one where one is large enough, else a new one. */
  private spaceFor(size: number): Uint8Array {
    const at = this.spare.findIndex((b) => b.byteLength >= size);
    return at >= 0 ? this.spare.splice(at, 1)[0] : roomy(this.bounds.write, size);
  }

  private flush(): void {
    const buffer = this.gathered;
    if (!buffer || !this.size) return;
    const bytes = buffer.subarray(0, this.size);
    this.gathered = null;
    this.size = 0;
    this.queued += bytes.byteLength;
    this.writing = this.writing.then(() => (this.failure ? undefined : this.out.write(bytes))).catch((error) => {
      this.failure ??= { error };
    }).finally(() => {
      this.queued -= bytes.byteLength;
      // As many spare as the bytes waiting may fill (more are not written at
      // once), none larger than a write needs: an outsized part's is let go.
      if (this.spare.length * this.bounds.write <= this.bounds.queued && buffer.byteLength <= roomFor(this.bounds.write)) this.spare.push(buffer);
    });
  }

  async close(): Promise<void> {
    this.flush();
    await this.writing;
    this.spare = [];
    if (!this.failure) return this.out.close();
    await this.out.abort().catch(() => undefined);
    throw this.failure.error;
  }

  async abort(): Promise<void> {
    this.gathered = null;
    this.size = 0;
    await this.writing;
    this.spare = [];
    await this.out.abort().catch(() => undefined);
  }
}

/**
 * Requests to the export rows action in flight at once: the server answers
 * each on its own thread. The browser opens at most six connections to the
 * server: one stays free for the state polls.
 */
export const EXPORT_PARALLEL = 5;

// Each worker costs the tab a heap of its own, and its share of the work (a
// few milliseconds a batch) is small beside the requests: two serve five.
export const EXPORT_WORKERS = 2;

/**
 * Asks `fetchBatch` for `ids` in batches of EXPORT_BATCH, up to `parallel` at
 * a time, and hands each batch's result to `take` in the order of the batches,
 * whatever order the replies come in; a batch's result is not kept after
 * `take`. No batch is asked for more than `ahead` batches (two rounds of
 * `parallel` unless given) after the last taken. `done` is told how many ids
 * have been taken so far. Returns false
 * when `cancelled` turned true (no later batch is asked for or taken); the
 * first failing request ends the whole run with its error.
 */
export async function fetchInOrder<R>(ids: number[], fetchBatch: (batch: number[]) => Promise<R>,
  take: (result: R) => void,
  opts: { parallel?: number; ahead?: number; cancelled?: () => boolean; done?: (n: number) => void; room?: () => Promise<void> } = {}): Promise<boolean> {
  const all = batches(ids);
  const arrived = new Map<number, R>();
  let asked = 0, taken = 0, count = 0, failed = false;
  const n = Math.max(1, Math.min(opts.parallel ?? EXPORT_PARALLEL, all.length));
  // Replies waiting for a slow batch before them are held: a request runs at
  // most this many batches ahead of the last taken, so they stay bounded.
  const ahead = Math.max(1, opts.ahead ?? 2 * n);
  let wake = () => {};
  let moved = new Promise<void>((r) => (wake = r));
  const step = () => {
    wake();
    moved = new Promise<void>((r) => (wake = r));
  };
  const stopped = () => failed || !!opts.cancelled?.();
  const worker = async () => {
    try {
      await run();
    } catch (e) {
      failed = true;
      throw e;
    } finally {
      step();
    }
  };
  const run = async () => {
    while (asked < all.length && !stopped()) {
      if (opts.room) await opts.room();
      while (asked - taken >= ahead && !stopped()) await moved;
      if (asked >= all.length || stopped()) return;
      const index = asked++;
      const result = await fetchBatch(all[index]);
      if (stopped()) return;
      arrived.set(index, result);
      // Replies that come early wait here for the batches before them.
      while (arrived.has(taken)) {
        const ready = arrived.get(taken)!;
        arrived.delete(taken);
        take(ready);
        count += all[taken].length;
        taken++;
        step();
      }
      opts.done?.(count);
    }
  };
  await Promise.all(Array.from({ length: n }, worker));
  return !opts.cancelled?.();
}

/** The most rows a workbook is built with: the workbook is made in one piece, and a larger one outgrows the tab. */
export const XLSX_ROW_LIMIT = 50000;

/** Why a workbook of `selected` samples is not offered, or null when it is. */
export function xlsxTooLarge(selected: number): string | null {
  if (selected <= XLSX_ROW_LIMIT) return null;
  return `XLSX 最多可导出 ${fmtNum(XLSX_ROW_LIMIT)} 条，当前已选 ${fmtNum(selected)} 条：请缩小筛选范围，或改为导出 CSV。`;
}

interface ExportRun {
  ids: number[];
  header: Cell[];
  parallel?: number;
  ahead?: number;
  cancelled?: () => boolean;
  done?: (n: number) => void;
}

export interface ExportRequest extends ExportRun {
  fetchBatch: (batch: number[]) => Promise<ExportItem[]>;
  /** The rows of a batch's items, in the table's order (reportRows with the page's columns). */
  rows: (items: ExportItem[]) => Cell[][];
}

/** A CSV export whose batches are asked for and made elsewhere (the export workers): each gives its item count and CSV lines. */
export interface CsvRequest extends ExportRun {
  csvBatch: (batch: number[]) => Promise<CsvBatch>;
}

/**
 * An export's outcome: the file to download, the file written where the
 * user chose, the reason none was written, or nothing when it was called off.
 */
export type ExportResult = { blob: Blob } | { saved: true } | { short: { selected: number; received: number } } | null;

/**
 * The CSV report of `r.ids`: the same bytes as toCsv over the whole table,
 * built batch by batch. With `to`, each batch is written to that file as it
 * comes, and a run that fails, falls short or is called off leaves no file.
 */
export async function exportCsv(r: CsvRequest, to?: FileWriter, bounds: FileBounds = FILE_BOUNDS): Promise<ExportResult> {
  const file = to ? new StreamedFile(to, bounds) : new FileParts("text/csv;charset=utf-8");
  file.add(CSV_MARK + csvLines([r.header]));
  let received = 0;
  let whole: boolean;
  const streamed = file instanceof StreamedFile ? file : null;
  try {
    whole = await fetchInOrder(r.ids, r.csvBatch, (made: CsvBatch) => {
      received += made.count;
      file.add(made.bytes);
      made.done?.();
    }, streamed ? { ...r, room: () => streamed.room() } : r);
  } catch (e) {
    if (file instanceof StreamedFile) await file.abort();
    throw e;
  }
  if (!whole || received !== r.ids.length) {
    if (file instanceof StreamedFile) await file.abort();
    return whole ? { short: { selected: r.ids.length, received } } : null;
  }
  if (file instanceof FileParts) return { blob: file.blob() };
  await file.close();
  return { saved: true };
}

type SavePicker = (options: { suggestedName: string; types: { description: string; accept: Record<string, string[]> }[] }) =>
  Promise<{ createWritable(): Promise<FileWriter> }>;

/**
 * A file the user chooses for a CSV of `name`, where the browser offers its
 * file-saving dialog (it must be asked from the click itself); undefined
 * where it is not offered, the export then downloading as before; null when
 * the user closed the dialog without choosing.
 */
export async function chooseCsvFile(name: string): Promise<FileWriter | null | undefined> {
  const pick = (globalThis as { showSaveFilePicker?: SavePicker }).showSaveFilePicker;
  if (typeof pick !== "function") return undefined;
  try {
    const handle = await pick({ suggestedName: name, types: [{ description: "CSV", accept: { "text/csv": [".csv"] } }] });
    return await handle.createWritable();
  } catch (e) {
    if (e instanceof DOMException && e.name === "AbortError") return null;
    // Refused by the page's context (no click to answer, a frame): the download stays.
    if (e instanceof DOMException && (e.name === "SecurityError" || e.name === "NotAllowedError")) return undefined;
    throw e;
  }
}

/** The XLSX report of `r.ids` (at most XLSX_ROW_LIMIT): rows kept batch by batch, the items dropped. */
export async function exportXlsx(r: ExportRequest): Promise<ExportResult> {
  const table: Cell[][] = [r.header];
  const whole = await fetchInOrder(r.ids, r.fetchBatch, (items) => {
    for (const row of r.rows(items)) table.push(row);
  }, r);
  if (!whole) return null;
  if (table.length - 1 !== r.ids.length) return { short: { selected: r.ids.length, received: table.length - 1 } };
  return { blob: await toXlsx(table) };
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
