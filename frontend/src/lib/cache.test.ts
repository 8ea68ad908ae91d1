import { describe, expect, it } from "vitest";
import { Copies, mergedRun, newestIds, pieces, pieceValue, RUN, runOf, shares, type CopyRecord } from "./cache";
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
  type Step = ["batch", number, number | null] | ["go", number, number | null, boolean?];
  // Each case: batches (poll, first id; null: a batch that could not be read;
  // numbered in order) and the stream worker's word of where a poll's copies
  // go (fresh: the copy was cleared for it); what is written (project, the
  // batch's number for a fresh copy: ids) and what is reported (poll: ok), in order.
  it.each([
    ["batches held until told, then written in order", [["batch", 1, 10], ["batch", 1, 20], ["go", 1, 7], ["batch", 1, 30]],
      ["7: 10", "7: 20", "7: 30"], ["1 ok", "1 ok", "1 ok"]],
    ["a fresh copy's batches written by their numbers", [["batch", 1, 10], ["go", 1, 7, true], ["batch", 1, 20]],
      ["7#0: 10", "7#1: 20"], ["1 ok", "1 ok"]],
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
    const copies = new Copies(async (project, records, n) => {
      // A write of the unlucky id fails.
      if (records.some(([id]) => id === 13)) throw new Error("quota");
      wrote.push(`${project}${n === null ? "" : `#${n}`}: ${records.map(([id]) => id).join(",")}`);
    }, (m) => said.push(`${m.seq} ${m.ok ? "ok" : "failed"}`));
    let n = 0;
    for (const s of steps) {
      if (s[0] === "go") copies.go({ type: "go", seq: s[1], project: s[2], fresh: s[3] });
      else copies.batch(s[1], n++, s[2] === null ? null : [rec(s[2])]);
    }
    await new Promise((r) => setTimeout(r, 0));
    expect(wrote).toEqual(written);
    expect(said).toEqual(reported);
  });

  // A write is started as soon as its batch may go, not once the one before is reported:
  // that report waits behind every batch still to be parsed.
  it("starts each write without waiting for the one before, and is idle once all are reported", async () => {
    const pending: (() => void)[] = [];
    const started: number[] = [];
    const said: string[] = [];
    const copies = new Copies((_p, records) => {
      started.push(records[0][0]);
      return new Promise<void>((resolve) => pending.push(resolve));
    }, (m) => said.push(`${m.seq} ${m.ok ? "ok" : "failed"}`));
    let idle = false;
    copies.batch(1, 0, [rec(10)]);
    void copies.idle().then(() => (idle = true));
    copies.go({ type: "go", seq: 1, project: 7 });
    copies.batch(1, 1, [rec(20)]);
    expect(started).toEqual([10, 20]);
    await new Promise((r) => setTimeout(r, 0));
    expect(idle).toBe(false);
    pending.forEach((r) => r());
    await new Promise((r) => setTimeout(r, 0));
    expect(said).toEqual(["1 ok", "1 ok"]);
    expect(idle).toBe(true);
  });
});

describe("the parsers' copies in flight", () => {
  // Past three writes in flight the next wait, and the parser is behind until none waits.
  it("starts three writes at most, the next as one ends, and says when none waits", async () => {
    const pending: (() => void)[] = [];
    const started: number[] = [];
    let rooms = 0;
    const copies = new Copies((_p, records) => {
      started.push(records[0][0]);
      return new Promise<void>((resolve) => pending.push(resolve));
    }, () => {}, () => rooms++);
    let idle = false;
    copies.go({ type: "go", seq: 1, project: 7, fresh: true });
    for (const id of [1, 2, 3, 4, 5]) copies.batch(1, id, [[id, "{}"]]);
    void copies.idle().then(() => (idle = true));
    expect(started).toEqual([1, 2, 3]);
    expect(copies.behind).toBe(true);
    pending.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(started).toEqual([1, 2, 3, 4]);
    expect([copies.behind, rooms]).toEqual([true, 0]);
    pending.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(started).toEqual([1, 2, 3, 4, 5]);
    expect([copies.behind, rooms, idle]).toEqual([false, 1, false]);
    pending.splice(0).forEach((r) => r());
    await new Promise((r) => setTimeout(r, 0));
    expect(idle).toBe(true);
  });

  // A store that never answers: its writes are given up, the rest reported failed at once, and the parser takes batches again.
  it("gives up writes that never end and takes no more", async () => {
    const started: number[] = [];
    const said: string[] = [];
    let rooms = 0;
    const copies = new Copies((_p, records) => {
      started.push(records[0][0]);
      return new Promise<void>(() => {});
    }, (m) => said.push(`${m.seq} ${m.ok ? "ok" : "failed"}`), () => rooms++, 20);
    let idle = false;
    copies.go({ type: "go", seq: 1, project: 7, fresh: true });
    for (const id of [1, 2, 3, 4, 5]) copies.batch(1, id, [[id, "{}"]]);
    void copies.idle().then(() => (idle = true));
    expect([copies.behind, idle]).toEqual([true, false]);
    await new Promise((r) => setTimeout(r, 60));
    expect(started).toEqual([1, 2, 3]);
    expect(said).toEqual(Array(5).fill("1 failed"));
    expect([copies.behind, rooms > 0, idle]).toEqual([false, true, true]);
    copies.batch(1, 6, [[6, "{}"]]);
    expect([started.length, said.length]).toEqual([3, 6]);
  });
});

// The copy keeps the samples of a run of ids together, one record a piece.
describe("the copy's pieces", () => {
  const text = (id: number, v = "") => JSON.stringify({ id, v });
  it("groups a batch's samples by their run of ids, in the order each run was first met", () => {
    const ids = [RUN * 3 + 1, 5, RUN * 3 + 2, 0, RUN - 1, RUN];
    const got = pieces(ids.map((id) => [id, text(id)])).map(([run, t]) => [run, (JSON.parse(t) as Payload[]).map((p) => p.id)]);
    expect(got).toEqual([[3, [RUN * 3 + 1, RUN * 3 + 2]], [0, [5, 0, RUN - 1]], [1, [RUN]]]);
    expect(runOf(RUN * 3 + 1)).toBe(3);
  });

  it.each([
    ["a change replaces the text of its id", [`[${text(1, "a")},${text(2, "a")}]`], [[2, text(2, "b")]], [], { 1: "a", 2: "b" }],
    ["a later piece's text stands over an earlier one's", [`[${text(1, "a")}]`, `[${text(1, "b")},${text(3, "b")}]`], [], [], { 1: "b", 3: "b" }],
    ["a removed id goes, a new one comes", [`[${text(1, "a")},${text(2, "a")}]`], [[4, text(4, "n")]], [2], { 1: "a", 4: "n" }],
    ["an unreadable record holds nothing", [42, `{"id":1}`, `[${text(2, "a")},7]`], [], [], { 2: "a" }],
    ["a piece kept as bytes reads as its text", [pieceValue(`[${text(1, "评测·a")},${text(2, "a")}]`), `[${text(2, "b")}]`], [], [], { 1: "评测·a", 2: "b" }],
    ["a run with nothing left is none", [`[${text(1, "a")}]`], [], [1], null],
    ["nothing held, nothing changed", [], [], [], null],
  ] as [string, unknown[], CopyRecord[], number[], Record<number, string> | null][])("merging a run: %s", (_name, held, changed, removed, want) => {
    const merged = mergedRun(held, changed, removed);
    if (want === null) return expect(merged).toBeNull();
    const got = Object.fromEntries((JSON.parse(merged!) as { id: number; v: string }[]).map((p) => [p.id, p.v]));
    expect(got).toEqual(want);
  });
});

// A reload reads the copy in shares, one a parser: every run in exactly one,
// whatever the span, so no sample is read twice or left out.
describe("the copy's shares", () => {
  it.each([
    ["three shares of many runs", -9000, -1, 3, 3],
    ["fewer runs than shares", -2, -1, 3, 2],
    ["one run", -5, -5, 3, 1],
    ["one share asked for", -100, -1, 1, 1],
    ["an empty copy", NaN, NaN, 3, 1],
    ["runs of both signs", -3, 4, 4, 4],
  ] as [string, number, number, number, number][])("%s", (_name, lo, hi, n, count) => {
    const got = shares(lo, hi, n);
    expect(got).toHaveLength(count);
    expect(got[0][0]).toBe(-Infinity);
    expect(got[got.length - 1][1]).toBe(Infinity);
    got.forEach(([from, to], i) => {
      expect(from).toBeLessThan(to);
      if (i) expect(from).toBe(got[i - 1][1]);
    });
    if (Number.isFinite(lo)) for (let run = lo; run <= hi; run++) expect(got.filter(([from, to]) => from <= run && run < to)).toHaveLength(1);
    // About as many runs each: no share of more than one run over its fair part.
    if (count > 1) for (const [from, to] of got) expect(Math.min(to, hi + 1) - Math.max(from, lo)).toBeLessThanOrEqual(Math.ceil((hi - lo + 1) / count) + 1);
  });
});
