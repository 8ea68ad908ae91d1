// The streaming splitter gives the same head and payloads as parsing the whole
// reply, however the text is cut into chunks.
import { describe, expect, it } from "vitest";
import { HELD_KEYS, listForm, project, SharedValues, StateSplitter, ValueNumbers } from "./stateStream";
import type { Payload } from "./types";

function split(chunks: string[]): { head: unknown; samples: unknown[]; complete: boolean } {
  const samples: unknown[] = [];
  const s = new StateSplitter((t) => samples.push(JSON.parse(t)));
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
    const got = split([text]);
    expect(got.complete).toBe(true);
    expect({ head: got.head, samples: got.samples }).toEqual(whole(text));
  });

  it.each(documents)("%s cut at every position", (_name, text) => {
    const expected = whole(text);
    for (let i = 0; i <= text.length; i++) {
      const got = split([text.slice(0, i), text.slice(i)]);
      expect({ head: got.head, samples: got.samples }).toEqual(expected);
    }
  });

  it.each(documents)("%s one character at a time", (_name, text) => {
    const got = split([...text]);
    expect({ head: got.head, samples: got.samples }).toEqual(whole(text));
  });

  it("a cut-off reply is not complete", () => {
    const text = documents[0][1];
    for (const cut of [text.length - 1, text.length - 10, text.indexOf('"samples"'), 1]) {
      const s = new StateSplitter(() => {});
      s.push(text.slice(0, cut));
      expect(s.complete).toBe(false);
    }
  });

  it("a key named samples deeper down is not the samples array", () => {
    const text = `{"catalog":{"samples":[{"id":1}]},"project":4,"samples":[{"id":2}]}`;
    expect(split([text])).toEqual({ head: { catalog: { samples: [{ id: 1 }] }, project: 4, samples: [] }, samples: [{ id: 2 }], complete: true });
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
