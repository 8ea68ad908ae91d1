// One of the page's parsers of state batches: the stream worker splits the
// reply, the page hands each batch of payload bytes to a parser in turn, and
// the parser decodes and parses it, writes the copy's form to the browser's
// copy (where and when the stream worker says: `Copies`) and sends the page
// its form. Several run at once, so a year's reply is not read on one thread;
// a reload reads the browser's copy back through them too, a share each.
// A parser that read a long reply holds a large heap and a large table of
// values: the page ends it once its copies are written (`end`).
import { copyRecord, Copies, open, putBatch, putSamples, readSamples, type FromCopier, type Part, type ToCopier } from "./cache";
import { pageBatch, parseBatch, ValueNumbers, type Refs } from "./stateStream";
import type { Payload } from "./types";

export type ToParser =
  | { type: "copier"; port: MessagePort }
  | { type: "parse"; seq: number; n: number; bytes: Uint8Array }
  /** Read the share `part` of the browser's copy of `project` but the samples `skip`. */
  | { type: "restore"; seq: number; project: number; skip: number[]; part: Part }
  /** No more batches come: the parser ends once its copies are written and reported. */
  | { type: "end" };

export type FromParser =
  | { seq: number; n: number; type: "samples"; batch: Payload[]; refs: Refs[]; values: unknown[]; behind: boolean }
  | { seq: number; n: number; type: "error" }
  /** Samples read from the browser's copy, in its key order; then its share's end (`ok` false: not read whole). */
  | { seq: number; type: "copy"; batch: Payload[]; refs: Refs[]; values: unknown[] }
  | { seq: number; type: "copied"; ok: boolean }
  /** The parser's copies no longer wait to be written: it takes batches again. */
  | { type: "ready" }
  | { type: "ended" };

// This parser's own numbering: the page keeps one table of values per parser.
const numbers = new ValueNumbers();
const post = (m: FromParser) => (self as unknown as Worker).postMessage(m);

let line: MessagePort | null = null;
// The records are let go once written to the transaction, not held until it is done.
const copies = new Copies((project, records, n) => open().then((db) => (n === null ? putSamples(db, project, records) : putBatch(db, project, n, records))),
  (m) => line?.postMessage(m), () => post({ type: "ready" }));

self.onmessage = (ev: MessageEvent<ToParser>) => {
  const m = ev.data;
  if (m.type === "copier") {
    line = m.port;
    line.onmessage = (e: MessageEvent<ToCopier>) => copies.go(e.data);
    return;
  }
  if (m.type === "restore") {
    void restore(m);
    return;
  }
  if (m.type === "end") {
    void copies.idle().then(() => {
      line?.postMessage({ gone: true } satisfies FromCopier);
      line?.close();
      (self as unknown as Worker).postMessage({ type: "ended" } satisfies FromParser);
      self.close();
    });
    return;
  }
  let samples: Payload[];
  try {
    samples = parseBatch(m.bytes);
  } catch {
    copies.batch(m.seq, m.n, null);
    post({ seq: m.seq, n: m.n, type: "error" });
    return;
  }
  // The batch's memory goes back to the stream worker for a later batch.
  const spare = m.bytes.buffer as ArrayBuffer;
  line?.postMessage({ spare } satisfies FromCopier, [spare]);
  copies.batch(m.seq, m.n, samples.map(copyRecord));
  post({ seq: m.seq, n: m.n, type: "samples", ...pageBatch(numbers, samples), behind: copies.behind });
};


async function restore(m: Extract<ToParser, { type: "restore" }>): Promise<void> {
  let ok = true;
  try {
    await readSamples(await open(), m.project, m.skip, (b) => post({ seq: m.seq, type: "copy", ...pageBatch(numbers, b) }), m.part);
  } catch {
    ok = false;
  }
  post({ seq: m.seq, type: "copied", ok });
}
