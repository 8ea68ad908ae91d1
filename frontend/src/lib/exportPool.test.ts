// The page's side of the export workers, with workers that answer when the
// test says: replies matched to their batches in any order, errors passed on
// as the page shows them, and a worker that dies failing only what it held.
import { afterEach, describe, expect, it } from "vitest";
import { ApiError, setFetch } from "./api";
import { ExportPool } from "./exportPool";
import type { BatchAsk } from "./exportRows";
import type { FromExporter, ToExporter } from "./exportWorker";

class FakeWorker {
  static all: FakeWorker[] = [];
  got: ToExporter[] = [];
  ended = false;
  onmessage: ((ev: { data: FromExporter }) => void) | null = null;
  onerror: ((ev: { message: string; preventDefault(): void }) => void) | null = null;
  constructor() {
    FakeWorker.all.push(this);
  }
  postMessage(m: ToExporter) {
    if (!this.ended) this.got.push(m);
  }
  terminate() {
    this.ended = true;
  }
  batches() {
    return this.got.flatMap((m) => (m.type === "batch" ? [m] : []));
  }
  answer(seq: number, m: { type: "csv"; count: number; bytes: Uint8Array } | { type: "error"; message: string; status: number | null }) {
    this.onmessage?.({ data: { seq, ...m } as FromExporter });
  }
}

const bytes = (t: string) => new TextEncoder().encode(t);
const ask = (first: number): BatchAsk => ({ project: 1, cursor: "e:1:9:1:1", ids: [first, first + 1], columns: [[], []] });

const real = globalThis.Worker;
afterEach(() => {
  globalThis.Worker = real;
  FakeWorker.all = [];
  setFetch((input, init) => fetch(input, init));
});
function pool(requests: number, workers = requests) {
  globalThis.Worker = FakeWorker as unknown as typeof Worker;
  return new ExportPool({ questions: [[1, "哪款好"]], jobs: [] }, requests, workers);
}

describe("export workers", () => {
  it("each gets the tables first, then batches go to the least busy; replies find their batch in any order", async () => {
    const p = pool(2);
    const [a, b] = FakeWorker.all;
    expect(a.got[0]).toEqual({ type: "tables", tables: { questions: [[1, "哪款好"]], jobs: [] }, requests: 1 });
    const runs = [p.csv(ask(1)), p.csv(ask(3)), p.csv(ask(5))];
    expect([a.batches().length, b.batches().length]).toEqual([2, 1]);
    b.answer(b.batches()[0].seq, { type: "csv", count: 2, bytes: bytes("3\r\n4\r\n") });
    a.answer(a.batches()[1].seq, { type: "csv", count: 1, bytes: bytes("5\r\n") });
    a.answer(a.batches()[0].seq, { type: "csv", count: 2, bytes: bytes("1\r\n2\r\n") });
    const made = await Promise.all(runs);
    expect(made.map((m) => [m.count, new TextDecoder().decode(m.bytes)])).toEqual([[2, "1\r\n2\r\n"], [2, "3\r\n4\r\n"], [1, "5\r\n"]]);
    // Once copied, a batch's buffer goes back to the worker that filled it.
    made[1].done?.();
    expect(b.got.at(-1)).toEqual({ type: "spare", buffer: made[1].bytes.buffer });
    expect(a.got.some((m) => m.type === "spare")).toBe(false);
    // Both idle again: the next batch goes to the first.
    void p.csv(ask(7)).catch(() => undefined);
    expect(a.batches().length).toBe(3);
    p.close();
    expect(FakeWorker.all.every((w) => w.ended)).toBe(true);
    // Nothing goes to a worker that has ended.
    made[0].done?.();
    expect(a.got.some((m) => m.type === "spare")).toBe(false);
  });

  it("fewer workers than requests share them, and batches go by how many each may have in flight", () => {
    const p = pool(5, 2);
    const [a, b] = FakeWorker.all;
    expect(FakeWorker.all.length).toBe(2);
    expect([a.got[0], b.got[0]].map((m) => (m.type === "tables" ? m.requests : 0))).toEqual([3, 2]);
    for (let i = 0; i < 10; i++) void p.csv(ask(2 * i)).catch(() => undefined);
    expect([a.batches().length, b.batches().length]).toEqual([6, 4]);
    p.close();
  });

  it("a failed request comes back with the server's message and status", async () => {
    const p = pool(1);
    const run = p.csv(ask(1));
    const [w] = FakeWorker.all;
    w.answer(w.batches()[0].seq, { type: "error", message: "项目数据版本已变更，请刷新后重新导出", status: 409 });
    const err = await run.catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect([err.message, err.status]).toEqual(["项目数据版本已变更，请刷新后重新导出", 409]);
    p.close();
  });

  it("a worker that dies fails the batches it held and takes no more; with none left a batch fails at once", async () => {
    const p = pool(2);
    const [a, b] = FakeWorker.all;
    const held = p.csv(ask(1));
    const other = p.csv(ask(3));
    a.onerror?.({ message: "boom", preventDefault() {} });
    await expect(held).rejects.toThrow("boom");
    expect(a.ended).toBe(true);
    void p.csv(ask(5)).catch(() => undefined);
    expect(b.batches().length).toBe(2);
    b.onerror?.({ message: "boom again", preventDefault() {} });
    await expect(other).rejects.toThrow("boom again");
    await expect(p.csv(ask(7))).rejects.toThrow();
    p.close();
  });

  it("closing drops what is still out", async () => {
    const p = pool(1);
    const run = p.csv(ask(1));
    p.close();
    await expect(run).rejects.toThrow();
  });
});

describe("without workers", () => {
  it("the page makes the batches itself, no more at once than there would be workers", async () => {
    let running = 0, most = 0;
    setFetch(async (_url, init) => {
      most = Math.max(most, ++running);
      await new Promise((r) => setTimeout(r, 5));
      running--;
      const ids = JSON.parse(String(init?.body)).ids as number[];
      return new Response(JSON.stringify({ items: ids.map((id) => ({ id, q: 1 })) }), { status: 200 });
    });
    globalThis.Worker = undefined as unknown as typeof Worker;
    const p = new ExportPool({ questions: [[1, "哪款好"]], jobs: [] }, 2);
    const made = await Promise.all(Array.from({ length: 7 }, (_, i) => p.csv(ask(10 * i))));
    expect(most).toBe(2);
    expect(made.map((m) => m.count)).toEqual(Array(7).fill(2));
    expect(new TextDecoder().decode(made[0].bytes).split(",").slice(0, 3)).toEqual(["0", "", "哪款好"]);
  });
});
