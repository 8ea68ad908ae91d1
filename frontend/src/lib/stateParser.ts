// One of the page's parsers of state batches: the stream worker splits the
// reply, the page hands each batch of payload bytes to a parser in turn, and
// the parser decodes and parses it, sends the copy's form to the stream
// worker for the browser's copy and the page's form to the page. Several
// run at once, so a year's reply is not parsed on one thread.
import { copyRecord } from "./cache";
import { listForm, parseBatch, ValueNumbers, type Refs } from "./stateStream";
import type { Copy } from "./stateWorker";
import type { Payload } from "./types";

export type ToParser =
  | { type: "copier"; port: MessagePort }
  | { type: "parse"; seq: number; n: number; bytes: Uint8Array };

export type FromParser =
  | { seq: number; n: number; type: "samples"; batch: Payload[]; refs: Refs[]; values: unknown[] }
  | { seq: number; n: number; type: "error" };

// This parser's own numbering: the page keeps one table of values per parser.
const numbers = new ValueNumbers();
let copier: MessagePort | null = null;
const post = (m: FromParser) => (self as unknown as Worker).postMessage(m);
const copy = (m: Copy) => copier?.postMessage(m);

self.onmessage = (ev: MessageEvent<ToParser>) => {
  const m = ev.data;
  if (m.type === "copier") {
    copier = m.port;
    return;
  }
  let samples: Payload[];
  try {
    samples = parseBatch(m.bytes);
  } catch {
    copy({ seq: m.seq, samples: null });
    post({ seq: m.seq, n: m.n, type: "error" });
    return;
  }
  copy({ seq: m.seq, samples: samples.map(copyRecord) });
  const batch = samples.map(listForm);
  const refs = batch.map((p) => numbers.encode(p));
  post({ seq: m.seq, n: m.n, type: "samples", batch, refs, values: numbers.take() });
};
