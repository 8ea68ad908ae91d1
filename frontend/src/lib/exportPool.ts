// The page's side of an export's workers (exportWorker.ts): a few started
// for one export and ended with it, each batch handed to the one with the
// fewest waiting for each request it may have in flight. The requests in
// flight are shared among the workers, so no more run at once than the pool
// was made for, however many batches the page has handed out. Each worker
// costs the tab a heap of its own: a few serve all the requests. Where the
// browser runs no workers (unit tests) the batches are made on the page's
// thread by the same code, as many at once.
import { ApiError } from "./api";
import { csvOfBatch, ReportRows, Turns, type BatchAsk, type CsvBatch, type ExportTables } from "./exportRows";
import type { FromExporter, ToExporter } from "./exportWorker";

const encoder = new TextEncoder();

interface Slot {
  worker: Worker;
  waiting: number;
  requests: number;
}

export class ExportPool {
  private slots: Slot[] = [];
  private rows: ReportRows | null = null;
  private seq = 0;
  private replies = new Map<number, { resolve: (b: CsvBatch) => void; reject: (e: unknown) => void; slot: Slot }>();
  // The page's thread as the workers' stand-in.
  private turns: Turns;

  /**
   * `workers` workers for an export of `tables` (none where the browser has
   * no workers), sharing `requests` requests in flight.
   */
  constructor(tables: ExportTables, requests: number, workers = requests) {
    this.turns = new Turns(requests);
    if (typeof Worker === "undefined") {
      this.rows = new ReportRows(tables);
      return;
    }
    const n = Math.max(1, Math.min(workers, requests));
    for (let i = 0; i < n; i++) {
      const worker = new Worker(new URL("./exportWorker.ts", import.meta.url), { type: "module" });
      const slot: Slot = { worker, waiting: 0, requests: Math.floor(requests / n) + (i < requests % n ? 1 : 0) };
      worker.onmessage = (ev: MessageEvent<FromExporter>) => this.answer(ev.data);
      // A worker that cannot start or dies fails every batch it holds and takes no more.
      worker.onerror = (ev) => {
        ev.preventDefault();
        this.fail(slot, new Error(ev.message || "export worker failed"));
      };
      worker.postMessage({ type: "tables", tables, requests: slot.requests } satisfies ToExporter);
      this.slots.push(slot);
    }
  }

  /** One batch asked for and made into its CSV lines. */
  csv(ask: BatchAsk): Promise<CsvBatch> {
    const rows = this.rows;
    if (rows) return this.turns.run(async () => {
      const made = await csvOfBatch(rows, ask);
      return { count: made.count, bytes: encoder.encode(made.text) };
    });
    if (!this.slots.length) return Promise.reject(new Error("export pool closed"));
    const slot = this.slots.reduce((a, b) => (b.waiting / b.requests < a.waiting / a.requests ? b : a));
    const seq = ++this.seq;
    slot.waiting++;
    return new Promise<CsvBatch>((resolve, reject) => {
      this.replies.set(seq, { resolve, reject, slot });
      slot.worker.postMessage({ type: "batch", seq, ask } satisfies ToExporter);
    });
  }

  /** Ends the workers; a batch still out is dropped. */
  close(): void {
    for (const s of this.slots) s.worker.terminate();
    this.slots = [];
    for (const r of this.replies.values()) r.reject(new Error("export pool closed"));
    this.replies.clear();
  }

  private answer(m: FromExporter): void {
    const r = this.replies.get(m.seq);
    if (!r) return;
    this.replies.delete(m.seq);
    r.slot.waiting--;
    if (m.type === "csv") r.resolve({ count: m.count, bytes: m.bytes, done: () => this.giveBack(r.slot, m.bytes.buffer as ArrayBuffer) });
    else r.reject(m.status === null ? new Error(m.message) : new ApiError(m.message, m.status));
  }

  /** A batch's buffer back to the worker that filled it, while it runs. */
  private giveBack(slot: Slot, buffer: ArrayBuffer): void {
    if (this.slots.includes(slot)) slot.worker.postMessage({ type: "spare", buffer } satisfies ToExporter, [buffer]);
  }

  private fail(slot: Slot, error: Error): void {
    slot.worker.terminate();
    this.slots = this.slots.filter((s) => s !== slot);
    for (const [seq, r] of this.replies) {
      if (r.slot !== slot) continue;
      this.replies.delete(seq);
      r.reject(error);
    }
  }
}
