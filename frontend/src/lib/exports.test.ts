// @vitest-environment node
// Report exports: CSV quoting (and formula guarding) of hostile answer text,
// and the cells of the XLSX workbook read back from the archive.
import { describe, expect, it } from "vitest";
import { strFromU8, unzipSync } from "fflate";
import {
  batches, CELL_LIMIT, csvCell, exportCsv, exportXlsx, fetchInOrder, PAYLOAD_HEADER, reportHeader, reportRows, reportTable, toCsv, toXlsx,
  xlsxCell, type Cell, type ExportItem,
} from "./exports";
import { csvLines, ReportRows, type CsvBatch } from "./exportRows";

describe("CSV cells", () => {
  it.each([
    ["plain text", "星河X1 更适合家用", "星河X1 更适合家用"],
    ["a comma", "甲,乙", '"甲,乙"'],
    ["quotes", '他说"推荐"', '"他说""推荐"""'],
    ["a line break", "第一行\n第二行", '"第一行\n第二行"'],
    ["a carriage return", "a\rb", "\"a\rb\""],
    ["a formula", "=HYPERLINK(\"http://x\")", '"\'=HYPERLINK(""http://x"")"'],
    ["a leading plus, minus or at", "-1+2", "'-1+2"],
    ["an at sign", "@SUM(A1)", "'@SUM(A1)"],
    ["a number", 42, "42"],
  ])("%s", (_n, value, want) => {
    expect(csvCell(value)).toBe(want);
  });

  it("writes a byte-order mark and CRLF rows", () => {
    expect(toCsv([["a", "b"], [1, "x,y"]])).toBe('\uFEFFa,b\r\n1,"x,y"\r\n');
  });
});

describe("report table", () => {
  it("joins lists into one cell each and names the question", () => {
    const rows = reportTable([{
      id: 7, job: 2, q: 3, state: "done", answer: "推荐星河", refs: ["https://a.example/1", "https://b.example/2"],
      sourceEvidence: [{ url: "https://a.example/1", original: null, owner: "我方" }],
      evidence: [{ 对象: "星河", 动作: "明确推荐", 评价倾向: "正向", 原句: "推荐星河" }],
      lines: ["扫地机"], targets: ["星河", "远山"], attempts: 1, snapshot: "任务 2 / 分析修订 0",
    }, { id: "hostile", refs: "not a list", evidence: [null] }], (q) => (q === 3 ? "哪款好" : ""));
    expect(rows[1]).toEqual([7, 2, "哪款好", "done", "推荐星河", "https://a.example/1\nhttps://b.example/2",
      "我方：https://a.example/1", "星河 | 明确推荐 | 正向 | 推荐星河", "扫地机", "星河、远山", 1, "任务 2 / 分析修订 0"]);
    expect(rows[2].slice(0, 8)).toEqual(["hostile", "", "", "", "", "", "", " |  |  | "]);
  });
});

describe("export of a whole selection", () => {
  it.each([
    [0, []], [1, [1]], [40, [40]], [41, [40, 1]], [85, [40, 40, 5]],
  ])("%i ids go in batches of %j, in order", (n, sizes) => {
    const ids = Array.from({ length: n }, (_, i) => i + 1);
    const b = batches(ids);
    expect(b.map((x) => x.length)).toEqual(sizes);
    expect(b.flat()).toEqual(ids);
  });

  it("each row ends with its sample's own columns, the state and the job in the UI's words", () => {
    const rows = reportTable([{ id: 7, job: 2, state: "done" }, { id: 9, job: 5, state: "failed" }], () => "",
      (id) => (id === 7 ? ["接口", "m-1", "2026/03/01 12:00", "否", "是", "星河", "正向"] : ["", "", "", "", "", "", ""]),
      (v) => (v === "done" ? "已完成" : "失败"), (j) => (j === 2 ? "每周监测" : `#${j}`));
    expect(rows[0].slice(-PAYLOAD_HEADER.length)).toEqual([...PAYLOAD_HEADER]);
    expect([rows[1][1], rows[2][1]]).toEqual(["每周监测", "#5"]);
    expect(rows[1][3]).toBe("已完成");
    expect(rows[1].slice(-7)).toEqual(["接口", "m-1", "2026/03/01 12:00", "否", "是", "星河", "正向"]);
    expect(rows[2].length).toBe(rows[0].length);
  });
});

describe("XLSX cells", () => {
  it.each([
    ["a number stays a number", 3, { type: Number, value: 3 }],
    ["a formula-like text is a string", "=1+1", { type: String, value: "=1+1" }],
    ["control characters XML cannot carry are dropped", "a\u0000b\u0007c\td", { type: String, value: "abc\td" }],
    ["a lone surrogate is dropped", "x\uD800y", { type: String, value: "xy" }],
  ])("%s", (_n, v, want) => {
    expect(xlsxCell(v)).toEqual(want);
  });

  it("cuts a long text at the cell limit without splitting a character", () => {
    const long = "a".repeat(CELL_LIMIT - 1) + "😀" + "b";
    const cell = xlsxCell(long);
    expect(cell.value).toBe("a".repeat(CELL_LIMIT - 1));
  });

  it("the workbook's sheet holds the texts and numbers of the table", async () => {
    const blob = await toXlsx([["样本", "回答"], [12, "=cmd|' /C calc'!A0 <b>&amp;"]]);
    const files = unzipSync(new Uint8Array(await blob.arrayBuffer()));
    const names = Object.keys(files);
    expect(names).toContain("xl/worksheets/sheet1.xml");
    const sheet = strFromU8(files["xl/worksheets/sheet1.xml"]);
    const shared = names.includes("xl/sharedStrings.xml") ? strFromU8(files["xl/sharedStrings.xml"]) : "";
    const all = sheet + shared;
    expect(all).toContain("样本");
    expect(all).toContain("=cmd|' /C calc'!A0 &lt;b&gt;&amp;amp;");
    expect(sheet).not.toContain("<f>");
    expect(sheet).toMatch(/<v>12<\/v>/);
  });
});

// A season's project in small: answers with commas, quotes, line breaks,
// formulas, emoji and sources, served by a fake export rows action whose
// replies come back out of order and list a batch's items in its own order.
function season(n: number): Map<number, ExportItem> {
  const words = ["星河X1 更适合家用", "甲,乙", '他说"推荐"', "第一行\r\n第二行", "=1+1", "😀 远山", "-2", ""];
  const out = new Map<number, ExportItem>();
  for (let id = 1; id <= n; id++) {
    out.set(id, {
      id, job: 1 + (id % 3), q: id % 5, state: id % 7 ? "done" : "failed", answer: words[id % words.length].repeat(1 + (id % 4)),
      refs: id % 2 ? [`https://a.example/${id}`] : [], sourceEvidence: id % 2 ? [{ url: `https://a.example/${id}`, original: null, owner: "我方" }] : [],
      evidence: [{ 对象: "星河", 动作: "明确推荐", 评价倾向: id % 4 ? "正向" : "待判定", 原句: words[(id + 3) % words.length] }],
      lines: ["扫地机"], targets: id % 3 ? ["星河", "远山"] : [], attempts: 1 + (id % 2), snapshot: `任务 ${1 + (id % 3)} / 分析修订 ${id % 2}`,
    });
  }
  return out;
}

function serverOf(items: Map<number, ExportItem>, lost: number[] = []) {
  let call = 0;
  return async (batch: number[]) => {
    const delay = [5, 0, 3, 1][call++ % 4];
    await new Promise((r) => setTimeout(r, delay));
    const got = batch.filter((id) => !lost.includes(id)).map((id) => items.get(id)!);
    return batch[0] % 2 ? got.reverse() : got;
  };
}

const question = (q: unknown) => `问题 ${String(q)}，哪款好`;
const extra = (id: unknown): Cell[] => ["接口", "m-1", "2026/03/01 12:00", Number(id) % 2 ? "是" : "否", "", "星河", "正向"];
const rowsOf = (items: ExportItem[]) => reportRows(items, question, extra, (v) => `[${String(v)}]`, (j) => `任务 #${String(j)}`);
// Each batch's CSV lines made here, as the export workers make them elsewhere.
const madeHere = (fetchBatch: (b: number[]) => Promise<ExportItem[]>) => async (batch: number[]): Promise<CsvBatch> => {
  const items = await fetchBatch(batch);
  return { count: items.length, bytes: new TextEncoder().encode(csvLines(rowsOf(items))) };
};

// The export as the page made it before: one request after another, every
// item kept, then the whole table and the whole file as single strings.
async function oneString(ids: number[], fetchBatch: (b: number[]) => Promise<ExportItem[]>): Promise<Uint8Array> {
  const items: ExportItem[] = [];
  for (const b of batches(ids)) items.push(...(await fetchBatch(b)));
  const text = toCsv(reportTable(items, question, extra, (v) => `[${String(v)}]`, (j) => `任务 #${String(j)}`));
  return new Uint8Array(await new Blob([text]).arrayBuffer());
}

describe("export batch by batch", () => {
  it.each([1, 40, 41, 333])("a CSV of %i samples is byte for byte the file built in one string", async (n) => {
    const items = season(n);
    const ids = [...items.keys()].reverse();
    const before = await oneString(ids, serverOf(items));
    const done: number[] = [];
    const out = await exportCsv({ ids, csvBatch: madeHere(serverOf(items)), header: reportHeader(true), parallel: 4, done: (d) => done.push(d) });
    expect(out && "blob" in out).toBe(true);
    const after = new Uint8Array(await (out as { blob: Blob }).blob.arrayBuffer());
    expect(after.length).toBe(before.length);
    expect(Buffer.from(after).equals(Buffer.from(before))).toBe(true);
    expect(done[done.length - 1]).toBe(n);
    expect(done).toEqual([...done].sort((a, b) => a - b));
  });

  it.each(["downloaded", "written to a chosen file"])("a CSV whose batches come as bytes made elsewhere is the same file, %s", async (how) => {
    const items = season(333);
    const ids = [...items.keys()].reverse();
    const made = new ReportRows({ questions: [0, 1, 2, 3, 4].map((q) => [q, question(q)]), jobs: [[1, "任务一"], [2, "=任务二"]] });
    const all: ExportItem[] = [];
    for (const b of batches(ids)) all.push(...(await serverOf(items)(b)));
    const before = new TextEncoder().encode(toCsv([reportHeader(true), ...made.rows(all, extra)]));
    const serve = serverOf(items);
    // As the workers do, a batch's buffer is filled again once the file says it took its bytes.
    const spare: ArrayBuffer[] = [];
    let buffers = 0;
    const csvBatch = async (b: number[]) => {
      const got = await serve(b);
      const buffer = spare.pop() ?? (buffers++, new ArrayBuffer(1 << 20));
      const { written } = new TextEncoder().encodeInto(made.csv(got, b, b.map(extra)), new Uint8Array(buffer));
      return { count: got.length, bytes: new Uint8Array(buffer, 0, written), done: () => spare.push(buffer) };
    };
    const { file, writer } = chosenFile();
    const out = await exportCsv({ ids, csvBatch, header: reportHeader(true), parallel: 4 }, how === "downloaded" ? undefined : writer, { write: 4096, queued: 1 << 20 });
    const after = out && "blob" in out ? new Uint8Array(await out.blob.arrayBuffer()) : new Uint8Array(await new Blob(file.texts as BlobPart[]).arrayBuffer());
    expect(Buffer.from(after).equals(Buffer.from(before))).toBe(true);
    expect(buffers).toBeLessThan(batches(ids).length);
  });

  it("a workbook holds the same rows as the one-string table", async () => {
    const items = season(90);
    const ids = [...items.keys()];
    const out = await exportXlsx({ ids, fetchBatch: serverOf(items), rows: rowsOf, header: reportHeader(true) });
    const all: ExportItem[] = [];
    for (const b of batches(ids)) all.push(...(await serverOf(items)(b)));
    const before = await toXlsx(reportTable(all, question, extra, (v) => `[${String(v)}]`, (j) => `任务 #${String(j)}`));
    const sheet = async (b: Blob) => strFromU8(unzipSync(new Uint8Array(await b.arrayBuffer()))["xl/worksheets/sheet1.xml"]);
    expect(await sheet((out as { blob: Blob }).blob)).toBe(await sheet(before));
  });

  it("a reply short of its batch is reported, not written", async () => {
    const items = season(85);
    const out = await exportCsv({ ids: [...items.keys()], csvBatch: madeHere(serverOf(items, [7, 80])), header: reportHeader(true) });
    expect(out).toEqual({ short: { selected: 85, received: 83 } });
  });

  it("a cancel stops asking and writes nothing; a failed request ends the run with its error", async () => {
    const items = season(400);
    let asked = 0, stop = false;
    const counting = async (b: number[]) => {
      asked++;
      if (asked === 3) stop = true;
      return serverOf(items)(b);
    };
    const out = await exportCsv({ ids: [...items.keys()], csvBatch: madeHere(counting), header: reportHeader(true), parallel: 2, cancelled: () => stop });
    expect(out).toBeNull();
    expect(asked).toBeLessThanOrEqual(4);

    let calls = 0;
    const failing = async (b: number[]) => {
      if (++calls === 2) throw new Error("项目数据版本已变更，请刷新后重新导出");
      return serverOf(items)(b);
    };
    await expect(fetchInOrder([...items.keys()], failing, () => {}, { parallel: 3 })).rejects.toThrow("项目数据版本已变更");
    await new Promise((r) => setTimeout(r, 20));
    expect(calls).toBeLessThanOrEqual(4);
  });
});

// A file the user chose, as the browser's writable stream takes it: the
// bytes it was given, whether it was kept, and a write that fails on demand.
function chosenFile(failAt = -1) {
  const texts: Uint8Array[] = [];
  const file = { texts, state: "open" as "open" | "closed" | "aborted" };
  const writer = {
    async write(t: Uint8Array) {
      await new Promise((r) => setTimeout(r, texts.length % 3));
      if (texts.length === failAt) throw new DOMException("disk full", "QuotaExceededError");
      // Taken as the write ends, as the browser's stream takes them: the export fills the same bytes again after.
      texts.push(t.slice());
    },
    async close() { file.state = "closed"; },
    async abort() { file.state = "aborted"; },
  };
  return { file, writer };
}

describe("batches ahead of a slow one", () => {
  it.each([
    ["the slow batch answers", false, {}, 2 * 3],
    ["the run is called off while it waits", true, {}, 2 * 3],
    ["more handed out than may run ahead", false, { ahead: 4 }, 4],
  ])("%s: the others run no further ahead than the bound, and the run ends", async (_, cancel, bound, most) => {
    const ids = Array.from({ length: 40 * 30 }, (_, i) => i + 1);
    let asked = 0;
    let release = () => {};
    const slow = new Promise<void>((r) => (release = r));
    let stop = false;
    const taken: number[] = [];
    const run = fetchInOrder(ids, async (b) => {
      asked++;
      if (b[0] === 1) await slow;
      return b;
    }, (items) => taken.push(items[0]), { parallel: 3, ...bound, cancelled: () => stop });
    await new Promise((r) => setTimeout(r, 30));
    expect(asked).toBe(most);
    stop = cancel;
    release();
    expect(await run).toBe(!cancel);
    if (!cancel) expect(taken).toEqual(Array.from({ length: 30 }, (_, i) => 1 + 40 * i));
  });
});

describe("export to a file the user chose", () => {
  it("the file holds the bytes of the download, written as the batches come", async () => {
    const items = season(333);
    const ids = [...items.keys()].reverse();
    const before = await oneString(ids, serverOf(items));
    const { file, writer } = chosenFile();
    const out = await exportCsv({ ids, csvBatch: madeHere(serverOf(items)), header: reportHeader(true), parallel: 4 }, writer, { write: 4096, queued: 1 << 20 });
    expect(out).toEqual({ saved: true });
    expect(file.state).toBe("closed");
    // Batches are gathered into writes of the bound at least, the last one what is left.
    expect(file.texts.length).toBeGreaterThan(1);
    expect(file.texts.slice(0, -1).every((t) => t.length >= 4096)).toBe(true);
    const written = new Uint8Array(await new Blob(file.texts as BlobPart[]).arrayBuffer());
    expect(Buffer.from(written).equals(Buffer.from(before))).toBe(true);
  });

  it("a disk slower than the server holds the requests back, not the file's text", async () => {
    const items = season(400);
    const ids = [...items.keys()];
    const writes: { text: Uint8Array; done: () => void }[] = [];
    const writer = {
      write: (text: Uint8Array) => new Promise<void>((done) => writes.push({ text, done })),
      close: async () => undefined,
      abort: async () => undefined,
    };
    let asked = 0;
    const serve = serverOf(items);
    const fetchBatch = (b: number[]) => {
      asked++;
      return serve(b);
    };
    const settle = () => new Promise((r) => setTimeout(r, 30));
    const run = exportCsv({ ids, csvBatch: madeHere(fetchBatch), header: reportHeader(true), parallel: 4 }, writer, { write: 1, queued: 1 });
    await settle();
    // While the first write waits, nothing more is asked for.
    expect(writes.length).toBe(1);
    expect(asked).toBe(0);
    const texts: Uint8Array[] = [];
    let waited = 0;
    while (waited < 20) {
      const w = writes.shift();
      if (!w) {
        waited++;
        await settle();
        continue;
      }
      waited = 0;
      // Read as the write ends: a write's bytes are not filled again before then.
      texts.push(w.text.slice());
      w.done();
      expect(asked - (texts.length - 1)).toBeLessThanOrEqual(2 * 4);
    }
    expect(await run).toEqual({ saved: true });
    expect(asked).toBe(10);
    const written = new Uint8Array(await new Blob(texts as BlobPart[]).arrayBuffer());
    expect(Buffer.from(written).equals(Buffer.from(await oneString(ids, serverOf(items))))).toBe(true);
  });

  it.each([
    ["a reply short of its batch", { lost: [7] }, { short: { selected: 85, received: 84 } }],
    ["a cancel", { cancel: true }, null],
    ["a failed request", { failRequest: true }, "项目数据版本已变更"],
    ["a failed write", { failWrite: 2 }, "disk full"],
  ] as const)("%s leaves no file", async (_, how, want) => {
    const items = season(85);
    const { file, writer } = chosenFile("failWrite" in how ? how.failWrite : -1);
    let calls = 0;
    const fetchBatch = async (b: number[]) => {
      if (++calls === 2 && "failRequest" in how) throw new Error("项目数据版本已变更，请刷新后重新导出");
      return serverOf(items, "lost" in how ? [...how.lost] : [])(b);
    };
    const run = exportCsv({ ids: [...items.keys()], csvBatch: madeHere(fetchBatch), header: reportHeader(true), cancelled: () => "cancel" in how && calls >= 2 }, writer, { write: 1, queued: 1 << 20 });
    if (typeof want === "string") await expect(run).rejects.toThrow(want);
    else expect(await run).toEqual(want);
    expect(file.state).toBe("aborted");
  });
});
