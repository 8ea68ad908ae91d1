import { describe, expect, it } from "vitest";
import { Copies, newestIds, type CopyRecord } from "./cache";
import type { Payload } from "./types";

const s = (id: number, at: number | null, due: number | null = null) => ({ id, at, due }) as Payload;

// The ids a reload shows first: the samples table's default order (newest
// time, then highest id), however the ids run against time.
describe("newestIds", () => {
  it.each([
    ["ids that run against time", [s(1, 900), s(2, 800), s(3, 700), s(4, 600)], 3, [1, 2, 3]],
    ["ids that follow time", [s(1, 600), s(2, 700), s(3, 800), s(4, 900)], 3, [4, 3, 2]],
    ["equal times: the highest id first", [s(5, 700), s(9, 700), s(7, 700)], 2, [9, 7]],
    ["no answer yet: the planned time", [s(1, null, 950), s(2, 900), s(3, null, null)], 3, [1, 2, 3]],
    ["fewer samples than asked for", [s(2, 10), s(1, 20)], 100, [1, 2]],
    ["nothing asked for", [s(1, 10)], 0, []],
    ["nothing held", [], 5, []],
  ] as [string, Payload[], number, number[]][])("%s", (_name, samples, n, want) => {
    expect(newestIds(samples, n)).toEqual(want);
  });

  it("matches a full sort over a shuffled workspace", () => {
    let seed = 7;
    const rand = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const all = Array.from({ length: 5000 }, (_, i) => s(i + 1, Math.floor(rand() * 400)));
    const sorted = [...all].sort((a, b) => (b.at! - a.at!) || (b.id - a.id)).slice(0, 100).map((x) => x.id);
    expect(newestIds(all, 100)).toEqual(sorted);
  });
});

describe("the parsers' copies", () => {
  const rec = (id: number): CopyRecord => [id, `{"id":${id}}`];
  type Step = ["batch", number, number | null] | ["go", number, number | null];
  // Each case: batches (poll, first id; null: a batch that could not be read)
  // and the stream worker's word of where a poll's copies go; what is written
  // (project: ids) and what is reported (poll: ok), in order.
  it.each([
    ["batches held until told, then written in order", [["batch", 1, 10], ["batch", 1, 20], ["go", 1, 7], ["batch", 1, 30]],
      ["7: 10", "7: 20", "7: 30"], ["1 ok", "1 ok", "1 ok"]],
    ["a copy not kept writes nothing, each batch still reported", [["batch", 2, 10], ["go", 2, null], ["batch", 2, 20]],
      [], ["2 ok", "2 ok"]],
    ["an unreadable batch is reported, nothing written", [["go", 3, 7], ["batch", 3, null]], [], ["3 ok"]],
    ["a failed write is reported, the next still written", [["go", 4, 7], ["batch", 4, 13], ["batch", 4, 20]],
      ["7: 20"], ["4 failed", "4 ok"]],
    ["a poll never told is given up once a later one is", [["batch", 1, 10], ["go", 9, 7], ["batch", 9, 20]],
      ["7: 20"], ["1 failed", "9 ok"]],
    ["a batch of a poll long past is not written", [["go", 9, 7], ["batch", 2, 10]], [], ["2 failed"]],
    ["a second word for one poll changes nothing", [["go", 5, 7], ["go", 5, null], ["batch", 5, 10]], ["7: 10"], ["5 ok"]],
  ] as [string, Step[], string[], string[]][])("%s", async (_name, steps, written, reported) => {
    const wrote: string[] = [];
    const said: string[] = [];
    const copies = new Copies(async (project, records) => {
      // A write of the unlucky id fails.
      if (records.some(([id]) => id === 13)) throw new Error("quota");
      wrote.push(`${project}: ${records.map(([id]) => id).join(",")}`);
    }, (m) => said.push(`${m.seq} ${m.ok ? "ok" : "failed"}`));
    for (const s of steps) {
      if (s[0] === "go") copies.go({ type: "go", seq: s[1], project: s[2] });
      else copies.batch(s[1], s[2] === null ? null : [rec(s[2])]);
    }
    await new Promise((r) => setTimeout(r, 0));
    expect(wrote).toEqual(written);
    expect(said).toEqual(reported);
  });
});
