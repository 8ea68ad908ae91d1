// The copy's pieces as a year's load writes and a reload reads them: a run
// of 16 samples of the shape the planted year holds (cited links, claims,
// per-brand figures), kept (text to the bytes the copy stores) and read back.
// Run with `npx vitest bench src/lib/cache.bench.ts`; not part of the test run.
import { bench, describe } from "vitest";
import { mergedRun, pieces, pieceValue, RUN, type CopyRecord } from "./cache";

function sample(id: number): Record<string, unknown> {
  return {
    id, job: 300 + (id % 60), q: 1 + (id % 12), platform: "示例平台 Q", model: "Q-A", state: "done", at: 1797524286 + id, channel: "api",
    env: { language: "zh-CN", context: "new" }, mention: true, rec: id % 2 === 0, ownTone: "正向",
    question: "六个人围坐开视频会，怎样判断会议扬声器能否让远端听清每个人？",
    entities: Array.from({ length: 10 }, (_, k) => [1 + (k % 4), ["无推荐", "明确推荐"][k % 2], "正向", [1 + (k % 4)]]),
    links: Array.from({ length: 8 }, (_, k) => ({ domain: "qixu.example", url: `https://qixu.example/products/d4?r=${id}-${k}`, title: "", owner: "我方", target: k === 0 })),
    byBrand: { 1: { mention: true, rec: true, brandRec: false, modelMention: true, modelRec: true, ownTone: "正向", targetLinks: [0], cite: true } },
    position: { status: "ordered", brandOK: true, brands: ["e:1", "e:2"], firstBrand: "e:1", firstModel: "e:5" },
  };
}
const records: CopyRecord[] = Array.from({ length: RUN }, (_, i) => [RUN * 7 + i, JSON.stringify(sample(RUN * 7 + i))]);
const [[, text]] = pieces(records);
const kept = pieceValue(text);

describe("a piece of the copy", () => {
  bench("kept: its text as bytes", () => {
    pieceValue(text);
  });
  bench("read back: decoded and parsed", () => {
    mergedRun([kept], [], []);
  });
});
