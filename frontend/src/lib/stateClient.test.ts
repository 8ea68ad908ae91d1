import { describe, expect, it } from "vitest";
import { FIRST_PAGE, type CachedMeta } from "./cache";
import { restoreFrom, type CopyReaders } from "./stateClient";
import type { Payload } from "./types";

const meta: CachedMeta = { project: 3, cursor: "e:1:9:1:1", jobs: [], accounts: [], judgePending: 0, credentialsError: "", full: {} };
// Newest first, as the copy reads them, with ids that run against time (later rounds, pasted answers).
const samples = (n: number, top = 500): Payload[] => Array.from({ length: n }, (_, i) => ({ id: top + i, at: 9000 - i }) as Payload);
// Where the worker goes on: the place of the page's last row in the table's order.
const lastPlace = JSON.stringify([3, -(9000 - FIRST_PAGE + 1), -(500 + FIRST_PAGE - 1)]);
const fail = () => Promise.reject(new Error("no IndexedDB here"));

// Each case: what the page's own reads give, what the worker's restore does,
// and the order of what reaches the poller.
const cases: { name: string; meta: () => Promise<CachedMeta | null>; first: () => Promise<Payload[]>; whole: boolean; events: string[] }[] = [
  { name: "no copy: nothing more is read", meta: async () => null, first: async () => samples(5), whole: true,
    events: ["meta null"] },
  { name: "a copy smaller than the first page is read whole by the page", meta: async () => meta, first: async () => samples(30),
    whole: true, events: ["meta e:1:9:1:1", "batch 30 from 500"] },
  { name: "a larger copy: the worker reads after the page's last sample, once the rows are drawn", meta: async () => meta,
    first: async () => samples(FIRST_PAGE), whole: true,
    events: ["meta e:1:9:1:1", `batch ${FIRST_PAGE} from 500`, "drawn", `rest after ${lastPlace}`, "batch 2 from 400"] },
  { name: "the page cannot open the copy: the worker reads all of it", meta: fail, first: async () => samples(5), whole: true,
    events: ["rest after null", "meta e:1:9:1:1", "batch 2 from 400"] },
  { name: "the first page fails after the metadata: the metadata is taken from the worker only", meta: async () => meta,
    first: fail, whole: true, events: ["rest after null", "meta e:1:9:1:1", "batch 2 from 400"] },
  { name: "the worker's read cut short: the copy was not read whole", meta: async () => meta,
    first: async () => samples(FIRST_PAGE), whole: false,
    events: ["meta e:1:9:1:1", `batch ${FIRST_PAGE} from 500`, "drawn", `rest after ${lastPlace}`, "batch 2 from 400"] },
];

describe("restoreFrom", () => {
  it.each(cases)("$name", async (c) => {
    const events: string[] = [];
    const readers: CopyReaders = {
      meta: c.meta,
      firstPage: c.first,
      drawn: async () => void events.push("drawn"),
      rest: async (_p, after, onMeta, onBatch) => {
        events.push(`rest after ${JSON.stringify(after)}`);
        if (after === null) onMeta(meta);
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
