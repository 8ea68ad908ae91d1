// The streaming splitter gives the same head and payloads as parsing the whole
// reply, however the text is cut into chunks.
import { describe, expect, it } from "vitest";
import { HELD_KEYS, listForm, MAX_PIECE, pageBatch, parseBatch, project, SampleBatch, SharedValues, StateSplitter, ValueNumbers } from "./stateStream";
import type { Payload } from "./types";

const utf8 = new TextEncoder();
const bytes = (text: string) => utf8.encode(text);

function split(chunks: Uint8Array[]): { head: unknown; samples: unknown[]; complete: boolean } {
  const samples: unknown[] = [];
  const s = new StateSplitter((b, from, to) => samples.push(JSON.parse(new TextDecoder().decode(b.subarray(from, to)))));
  for (const c of chunks) s.push(c);
  return { head: s.headDocument(), samples, complete: s.complete };
}

// What the old whole-text reading gave: the document, samples apart.
function whole(text: string): { head: unknown; samples: unknown[] } {
  const doc = JSON.parse(text) as Record<string, unknown>;
  const samples = Array.isArray(doc.samples) ? (doc.samples as unknown[]) : [];
  if ("samples" in doc) doc.samples = [];
  return { head: doc, samples };
}

const awkward = [
  { id: 1, question: "哪个牌子好]？", links: [{ url: "https://a.example/x?q=[1],[2]" }] },
  { id: 2, question: "逗号,引号\"和反斜杠\\\\，还有 \\u005d", entities: [[1, "明确推荐", "正向", [], "", "词表", ""]] },
  { id: 3, question: "非基本平面 😀𠀀 文字", position: { brands: ["e:1", "e:2"], displayNames: { "e:1": "{品牌}" } } },
  { id: 4, question: "", links: [], nested: { a: [[[]]], b: "}]" } },
  { id: 5, at: null, state: "done", x: -1.5e3, t: true, f: false },
  // Runs of backslashes before a quote, odd and even, also at a string's end.
  { id: 6, question: 'x\\"y\\\\"z\\\\\\', path: "\\\\server\\", "key\\\"": "\"]" },
];

const documents: [string, string][] = [
  ["full form", JSON.stringify({ credentialsError: "", project: 4, cursor: "e:1:5:2:1", delta: false, removed: [], jobs: [{ id: 1, name: "[任务]" }], projects: [{ id: 4, name: "samples" }], catalog: { samples: [1, 2] } }).slice(0, -1) + `,"samples":${JSON.stringify(awkward)}}`],
  ["delta form", `{"credentialsError":"","project":4,"cursor":"samples","delta":true,"removed":[9],"jobs":[],"accounts":[],"judgePending":0,"samples":${JSON.stringify(awkward.slice(0, 2))}}`],
  ["no samples", `{"credentialsError":"","project":4,"cursor":"c","delta":true,"removed":[],"jobs":[],"accounts":[],"judgePending":0,"samples":[]}`],
  ["warming form", `{"warming":true,"project":4,"pending":90}`],
  ["error reply", `{"error":"记录不存在或不属于当前项目"}`],
  ["white space around everything", ` { "project" : 4 , "samples" : [ ${JSON.stringify(awkward[0])} , ${JSON.stringify(awkward[1])} ] } `],
];

describe("splitting a state reply", () => {
  it.each(documents)("%s in one chunk", (_name, text) => {
    const got = split([bytes(text)]);
    expect(got.complete).toBe(true);
    expect({ head: got.head, samples: got.samples }).toEqual(whole(text));
  });

  // Also inside a character's UTF-8 sequence.
  it.each(documents)("%s cut at every byte", (_name, text) => {
    const expected = whole(text);
    const b = bytes(text);
    for (let i = 0; i <= b.length; i++) {
      const got = split([b.subarray(0, i), b.subarray(i)]);
      expect({ head: got.head, samples: got.samples }).toEqual(expected);
    }
  });

  it.each(documents)("%s one byte at a time", (_name, text) => {
    const got = split([...bytes(text)].map((c) => Uint8Array.of(c)));
    expect({ head: got.head, samples: got.samples }).toEqual(whole(text));
  });


  it.each([
    ["a sample", '{"project":1,"samples":[{"id":1,"q":"'],
    ["the head", '{"project":1,"catalog":"'],
  ])("refuses %s past the bound, however it arrives", (_name, start) => {
    const bound = 4096;
    const s = new StateSplitter(() => {}, bound);
    s.push(bytes(start));
    const piece = new Uint8Array(1024).fill(97);
    expect(() => {
      for (let n = 0; n <= bound; n += piece.length) s.push(piece);
    }).toThrow(SyntaxError);
    expect(MAX_PIECE).toBeGreaterThan(bound);
  });

  it("a cut-off reply is not complete", () => {
    const text = documents[0][1];
    for (const cut of [text.length - 1, text.length - 10, text.indexOf('"samples"'), 1]) {
      const s = new StateSplitter(() => {});
      s.push(bytes(text.slice(0, cut)));
      expect(s.complete).toBe(false);
    }
  });

  it("a key named samples deeper down is not the samples array", () => {
    const text = `{"catalog":{"samples":[{"id":1}]},"project":4,"samples":[{"id":2}]}`;
    expect(split([bytes(text)])).toEqual({ head: { catalog: { samples: [{ id: 1 }] }, project: 4, samples: [] }, samples: [{ id: 2 }], complete: true });
  });
});

describe("a batch of samples", () => {
  // The samples as the stream worker gathers them and a parser reads them.
  function roundTrip(text: string): Payload[] {
    const batch = new SampleBatch();
    // Cut in three, so that runs of one chunk and samples across chunks meet in one batch.
    const b = bytes(text);
    const s = new StateSplitter((c, from, to) => batch.add(c, from, to));
    const k = Math.floor(b.length / 3);
    for (const c of [b.slice(0, k), b.slice(k, 2 * k), b.slice(2 * k)]) s.push(c);
    return parseBatch(batch.take());
  }

  it.each([
    ["every sample, in the copy's form", `{"samples":${JSON.stringify(awkward)}}`, awkward.map((p) => project(structuredClone(p)))],
    ["no sample", `{"samples":[]}`, []],
    ["elements that are no payload are passed over", `{"samples":[7,"x",null,{"id":"3"},{"id":4,"q":1},[]]}`, [{ id: 4, q: 1 }]],
    ["an id past a double's range is no id", `{"samples":[{"id":1e400},{"id":-1e999,"q":2},{"id":5}]}`, [{ id: 5 }]],
    ["space and line breaks between samples", `{"samples":[ {"id":1} ,\n\t{"id":2}\r\n, {"id":3}]}`, [{ id: 1 }, { id: 2 }, { id: 3 }]],
  ])("%s", (_name, text, expected) => {
    expect(roundTrip(text)).toEqual(expected);
  });

  // The splitter sends only what closes at its level; a parser still meets what it cannot read.
  it.each([
    ["a malformed sample", ['{"id":1}', '{"id":2,]']],
    ["a sample cut short", ['{"id":1,"q":"ab']],
    ["a stray bracket", ['{"id":1}', '{"id":2}]']],
  ])("%s fails the batch", (_name, elements) => {
    const batch = new SampleBatch();
    for (const e of elements) batch.add(bytes(e), 0, bytes(e).length);
    expect(() => parseBatch(batch.take())).toThrow(SyntaxError);
  });

  it.each([
    ["a malformed sample", `{"samples":[{"id":1},{"id":2,]}`],
    ["a reply cut off midway", `{"samples":[{"id":1},{"id":2,"q":"`],
  ])("%s leaves the reply incomplete", (_name, text) => {
    const s = new StateSplitter(() => {});
    s.push(bytes(text));
    expect(s.complete).toBe(false);
  });

  it.each([
    ["a spare buffer large enough is written into", 4096, true],
    ["one too small is passed over", 8, false],
  ])("%s", (_name, size, used) => {
    const spare = new ArrayBuffer(size).slice(0);
    new Uint8Array(spare).fill(120);
    const batch = new SampleBatch();
    const b = bytes('{"id":1},{"id":2}');
    batch.add(b, 0, 8);
    batch.add(b, 9, b.length);
    const out = batch.take(spare, 64);
    expect(out.buffer === spare).toBe(used);
    expect(out.buffer.byteLength).toBe(used ? size : 64);
    expect(parseBatch(out)).toEqual([{ id: 1 }, { id: 2 }]);
  });

  it("reads a batch longer than one decoding step, a character across each step's end", () => {
    const long = Array.from({ length: 300 }, (_, i) => ({ id: i + 1, question: `第${i}题：`.padEnd(700, "扫") }));
    expect(roundTrip(`{"samples":${JSON.stringify(long)}}`)).toEqual(long.map((p) => project(p)));
  });
});

describe("held keys", () => {
  it("keeps only the keys the pages read, in the payload's order", () => {
    const p = { judgement: {}, id: 7, toneCatalog: [[1, 4]], links: [], question: "q", pageObjects: [] };
    expect(project(p)).toEqual({ id: 7, links: [], question: "q" });
    expect(Object.keys(project(p))).toEqual(["id", "links", "question"]);
    expect(HELD_KEYS).toContain("ownTone");
  });
});

describe("the held form", () => {
  const link = { url: "https://a.example/x", host: "a.example", domain: "a.example", title: "评测", cited: true, sentence: "……", owner: 3, target: true, markers: ["1"] };
  const payload = {
    id: 9, links: [link, { url: "https://b.example/y?r=1", title: "", owner: "待归属", target: false }, "not a link"],
    entities: [[1, "明确推荐", "正向", [2, 3], "价格", "词表", "p"], "odd"],
    position: { version: 1, status: "ordered", brands: ["e:1"], firstBrand: "e:1", firstModel: null, displayNames: {} },
    byBrand: { 1: { mention: true, byLine: { 2: { rec: false } } } }, question: "哪个好？",
  };

  it.each([
    ["the copy keeps a link's address and title", project, [
      { domain: "a.example", url: "https://a.example/x", title: "评测", owner: 3, target: true },
      { domain: "b.example", url: "https://b.example/y?r=1", title: "", owner: "待归属", target: false }, "not a link"]],
    ["the page keeps a link's site, address, owner and target", (p: Payload) => listForm(project(p)), [
      { domain: "a.example", url: "https://a.example/x", owner: 3, target: true },
      { domain: "b.example", url: "https://b.example/y?r=1", owner: "待归属", target: false }, "not a link"]],
  ])("%s; claims and position are cut, other keys kept whole", (_name, form, links) => {
    const got = form(structuredClone(payload) as unknown as Payload);
    expect(got.links).toEqual(links);
    expect(got.entities).toEqual([[1, "明确推荐", "正向", [2, 3]], "odd"]);
    expect(got.position).toEqual({ status: "ordered", firstBrand: "e:1", firstModel: null });
    expect(got.byBrand).toEqual(payload.byBrand);
    expect(got.question).toBe("哪个好？");
  });

  it("the copy's form cut again for the page is unchanged by being cut twice", () => {
    const once = listForm(project(structuredClone(payload)));
    expect(listForm(structuredClone(once))).toEqual(once);
  });
});

describe("numbering repeated values", () => {
  const long = "长".repeat(300);
  const payloads = (from: number, n: number): Payload[] => Array.from({ length: n }, (_, i) => ({
    id: from + i, job: 2, q: (from + i) % 3, state: "done", at: null, mention: i % 2 === 0, question: i % 3 ? "同一题" : long,
    byBrand: { 1: { mention: true, tone: i % 2 ? "正向" : "中性" } }, lines: [1, 2], targets: [], env: {},
    links: i % 4 ? [{ domain: "a.example", owner: 1, target: false }, { domain: "b.example", owner: "媒体", target: true }] : [],
    entities: [[1, "明确推荐", "正向"], ["x", null, 1.5]], mixed: [{ a: 1 }, 2], position: null,
  }) as unknown as Payload);

  // What the worker sends, through a structured clone as postMessage does, decoded by the page.
  function roundTrip(batches: Payload[][]): Payload[] {
    const numbers = new ValueNumbers();
    const shared = new SharedValues();
    const out: Payload[] = [];
    for (const b of batches) {
      const sent = structuredClone(b);
      const refs = sent.map((p) => numbers.encode(p));
      const m = structuredClone({ batch: sent, refs, values: numbers.take() });
      shared.add(m.values);
      m.batch.forEach((p, i) => out.push(shared.decode(p, m.refs[i])));
    }
    return out;
  }

  it("gives back every payload as it was sent, over several batches", () => {
    const batches = [payloads(1, 7), payloads(8, 9), []];
    expect(roundTrip(batches)).toEqual(batches.flat());
  });

  it("holds equal values once, also across batches", () => {
    const all = roundTrip([payloads(1, 4), payloads(5, 4)]);
    expect(all[6].byBrand).toBe(all[2].byBrand);
    expect(all[6].byBrand).not.toBe(all[5].byBrand);
    expect(all[5].links![1]).toBe(all[1].links![1]);
    // A list of records is the payload's own; its records are shared.
    expect(all[7].entities).not.toBe(all[3].entities);
    expect(all[7].entities![0]).toBe(all[3].entities![0]);
  });

  it("tells a text from a value it spells, and shares each across keys", () => {
    const sent = [
      { id: 1, tag: '{"a":1}', env: { a: 1 }, question: '"x' },
      { id: 2, tag: { a: 1 }, env: '{"a":1}', question: "x" },
    ] as unknown as Payload[];
    const all = roundTrip([sent]);
    expect(all).toEqual(sent);
    expect(all[1].tag).toBe(all[0].env);
    expect(all[1].env).toBe(all[0].tag);
  });

  it("sends a list of numbered keys once for every sample numbered at those keys", () => {
    const sent = payloads(1, 12);
    const m = structuredClone(pageBatch(new ValueNumbers(), structuredClone(sent)));
    const lists = new Set(m.refs.map((r) => JSON.stringify(r)));
    expect(lists.size).toBeLessThan(m.refs.length);
    expect(new Set(m.refs).size).toBe(lists.size);
    const shared = new SharedValues();
    shared.add(m.values);
    expect(m.batch.map((p, i) => shared.decode(p, m.refs[i]))).toEqual(sent.map(listForm));
  });

  it("sends values of a key that seldom repeats as they came, still whole", () => {
    const many = Array.from({ length: 5000 }, (_, i) => ({ id: i + 1, job: 1, q: 1, note: { text: `第 ${i} 条` }, tag: "同" }));
    const numbers = new ValueNumbers();
    const refs = structuredClone(many).map((p) => numbers.encode(p));
    expect(refs[0]).toEqual(["note", "tag"]);
    expect(refs[4999]).toEqual(["tag"]);
    expect(numbers.take().length).toBeLessThan(many.length);
    expect(roundTrip([many])).toEqual(many);
  });
});
