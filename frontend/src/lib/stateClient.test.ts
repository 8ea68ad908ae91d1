import { describe, expect, it } from "vitest";
import { CopyBlocked, FIRST_PAGE, type CachedMeta } from "./cache";
import { Feed, InOrder, restoreFrom, type CopyReaders } from "./stateClient";
import type { Payload } from "./types";

// Newest first, with ids that run against time (later rounds, pasted answers).
const samples = (n: number, top = 500): Payload[] => Array.from({ length: n }, (_, i) => ({ id: top + i, at: 9000 - i }) as Payload);
const ids = (n: number) => samples(n).map((s) => s.id);
// A copy of `count` samples whose metadata names its newest.
const copyOf = (count: number): CachedMeta => ({ project: 3, cursor: "e:1:9:1:1", jobs: [], accounts: [], judgePending: 0,
  credentialsError: "", full: {}, count, first: ids(Math.min(count, FIRST_PAGE)) });
const meta = copyOf(9000);
// What the worker skips: the samples the page showed.
const shown = JSON.stringify(ids(FIRST_PAGE));
const fail = () => Promise.reject(new Error("no IndexedDB here"));

// Each case: what the page's own reads give, what the worker's restore does,
// and the order of what reaches the poller.
const cases: { name: string; meta: () => Promise<CachedMeta | null>; first: (ids: number[]) => Promise<Payload[]>; whole: boolean; events: string[] }[] = [
  { name: "no copy: nothing more is read", meta: async () => null, first: async () => samples(5), whole: true,
    events: ["meta null"] },
  { name: "a copy smaller than the first page is read whole by the page", meta: async () => copyOf(30),
    first: async (want) => samples(want.length), whole: true, events: ["meta e:1:9:1:1", "batch 30 from 500"] },
  { name: "a larger copy: the worker reads all but the page's rows, once they are drawn", meta: async () => meta,
    first: async (want) => samples(want.length), whole: true,
    events: ["meta e:1:9:1:1", `batch ${FIRST_PAGE} from 500`, "drawn", `rest but ${shown}`, "batch 2 from 400"] },
  // A sample named as newest may have gone since (a removal written after the metadata).
  { name: "named samples the copy lacks: the worker reads the others", meta: async () => copyOf(30),
    first: async () => samples(29), whole: true,
    events: ["meta e:1:9:1:1", "batch 29 from 500", "drawn", `rest but ${JSON.stringify(ids(29))}`, "batch 2 from 400"] },
  { name: "metadata without its size: the worker reads the others", meta: async () => ({ ...copyOf(30), count: undefined }),
    first: async (want) => samples(want.length), whole: true,
    events: ["meta e:1:9:1:1", "batch 30 from 500", "drawn", `rest but ${JSON.stringify(ids(30))}`, "batch 2 from 400"] },
  { name: "the page cannot open the copy: the worker reads all of it", meta: fail, first: async () => samples(5), whole: true,
    events: ["rest but null", "meta e:1:9:1:1", "batch 2 from 400"] },
  // The worker's open would wait behind the page's.
  { name: "another tab holds an older version of the copy: nobody reads it", meta: () => Promise.reject(new CopyBlocked()),
    first: async () => samples(5), whole: false, events: [] },
  { name: "the first page fails after the metadata: the metadata is taken from the worker only", meta: async () => meta,
    first: fail, whole: true, events: ["rest but null", "meta e:1:9:1:1", "batch 2 from 400"] },
  { name: "the worker's read cut short: the copy was not read whole", meta: async () => meta,
    first: async (want) => samples(want.length), whole: false,
    events: ["meta e:1:9:1:1", `batch ${FIRST_PAGE} from 500`, "drawn", `rest but ${shown}`, "batch 2 from 400"] },
];

describe("restoreFrom", () => {
  it.each(cases)("$name", async (c) => {
    const events: string[] = [];
    const readers: CopyReaders = {
      meta: c.meta,
      firstPage: (_p, want) => c.first(want),
      drawn: async () => void events.push("drawn"),
      rest: async (_p, skip, onMeta, onBatch) => {
        events.push(`rest but ${JSON.stringify(skip)}`);
        if (skip === null) onMeta(meta);
        onBatch(samples(2, 400));
        return c.whole;
      },
    };
    const whole = await restoreFrom(readers, 3, (m) => events.push(`meta ${m ? m.cursor : null}`),
      (b) => events.push(`batch ${b.length} from ${b[0].id}`));
    expect(events).toEqual(c.events);
    expect(whole).toBe(c.whole);
  });
});

describe("the parsers' batches", () => {
  // Each case: the order the parsers' batches arrive in (numbers), where the
  // stream's end arrives ("end" with its count), what the sink is given and
  // whether the poll is done.
  it.each([
    ["in order, end last", [0, 1, 2, "end 3"], [0, 1, 2], true],
    ["out of order", [2, 0, 1, "end 3"], [0, 1, 2], true],
    ["end before the last batches", [1, "end 3", 0, 2], [0, 1, 2], true],
    ["a batch missing", [0, 2, "end 3"], [0], false],
    ["a batch twice, or one before the first", [0, 0, -1, 1, "end 2"], [0, 1], true],
    ["no batch at all", ["end 0"], [], true],
  ] as [string, (number | string)[], number[], boolean][])("%s", (_name, arrivals, given, done) => {
    const got: number[] = [];
    const order = new InOrder<number>((b) => got.push(b));
    for (const a of arrivals) {
      if (typeof a === "number") order.arrived(a, a);
      else order.ended(Number(a.split(" ")[1]));
    }
    expect(got).toEqual(given);
    expect(order.done).toBe(done);
  });
});

// A parser is given two batches at most, none while its copies wait to be
// written, and never a batch of a poll the page has left.
describe("the batches fed to a parser", () => {
  type Step = ["add", number] | ["returned", boolean] | ["ready"];
  it.each([
    ["two in hand at most, the next as one comes back", [["add", 1], ["add", 2], ["add", 3], ["returned", false]], [1, 2, 3]],
    ["none while the copies are behind, until ready", [["add", 1], ["add", 2], ["returned", true], ["add", 3], ["add", 4]], [1, 2]],
    ["ready again: two in hand", [["add", 1], ["returned", true], ["add", 2], ["add", 3], ["add", 4], ["ready"]], [1, 2, 3]],
    ["a left poll's batch is passed over", [["add", -1], ["add", 2], ["add", -3], ["add", 4]], [2, 4]],
  ] as [string, Step[], number[]][])("%s", (_name, steps, sent) => {
    const out: number[] = [];
    const feed = new Feed<number>((b) => out.push(b), (b) => b > 0);
    for (const s of steps) {
      if (s[0] === "add") feed.add(s[1]);
      else if (s[0] === "returned") feed.returned(s[1]);
      else feed.ready();
    }
    expect(out).toEqual(sent);
  });
});
