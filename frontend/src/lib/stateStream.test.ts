// The streaming splitter gives the same head and payloads as parsing the whole
// reply, however the text is cut into chunks.
import { describe, expect, it } from "vitest";
import { HELD_KEYS, project, StateSplitter } from "./stateStream";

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
