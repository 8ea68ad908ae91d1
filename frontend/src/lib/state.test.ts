import { describe, expect, it } from "vitest";
import { emptyHeld, merge } from "./state";
import type { Payload, StateReply } from "./types";

const s = (id: number, extra: Partial<Payload> = {}): Payload => ({ id, job: 1, q: 1, state: "done", ...extra });
const job = (id: number, created: number, name = `j${id}`) => ({ id, name, created, paused: 0 });

function full(extra: Partial<StateReply> = {}): StateReply {
  return {
    credentialsError: "", project: 1, cursor: "e:1:3:2:1", delta: false, samples: [s(1), s(2), s(3)], removed: [],
    jobs: [job(1, 10), job(2, 20)], accounts: [], judgePending: 0, projects: [{ id: 1, name: "p" }], catalog: {},
    ...extra,
  };
}

describe("merging state replies", () => {
  it("a full reply replaces everything and orders jobs newest first", () => {
    const h = emptyHeld();
    h.samples.set(99, s(99));
    expect(merge(h, full())).toBe("full");
    expect([...h.samples.keys()]).toEqual([1, 2, 3]);
    expect(h.jobs.map((j) => j.id)).toEqual([2, 1]);
    expect(h.cursor).toBe("e:1:3:2:1");
    expect(h.full.projects).toEqual([{ id: 1, name: "p" }]);
  });

  // sampled: whether the samples held changed, which the figures over them are counted again for.
  const deltas: { name: string; reply: StateReply; samples: [number, string | undefined][]; jobs: number[]; kind: string; sampled: boolean }[] = [
    {
      name: "changed samples replaced in place, removed dropped",
      reply: { project: 1, cursor: "c2", delta: true, samples: [s(2, { state: "failed" }), s(4)], removed: [3], jobs: [], accounts: [], judgePending: 2 },
      samples: [[1, "done"], [2, "failed"], [4, "done"]], jobs: [2, 1], kind: "delta", sampled: true,
    },
    {
      name: "changed job replaced and a new job sorted in",
      reply: { project: 1, cursor: "c2", delta: true, samples: [], removed: [], jobs: [job(1, 10, "renamed"), job(3, 15)] },
      samples: [[1, "done"], [2, "done"], [3, "done"]], jobs: [2, 3, 1], kind: "delta", sampled: false,
    },
    {
      name: "an empty poll, and the removal of a sample not held",
      reply: { project: 1, cursor: "c2", delta: true, samples: [], removed: [9], jobs: [] },
      samples: [[1, "done"], [2, "done"], [3, "done"]], jobs: [2, 1], kind: "delta", sampled: false,
    },
    {
      name: "delta false is a full reload even without the full keys",
      reply: { project: 1, cursor: "c2", delta: false, samples: [s(7)], removed: [], jobs: [job(5, 1)] },
      samples: [[7, "done"]], jobs: [5], kind: "delta", sampled: true,
    },
    {
      name: "a reply for another project is never merged",
      reply: { project: 2, cursor: "c2", delta: true, samples: [s(8)], removed: [], jobs: [] },
      samples: [[8, "done"]], jobs: [], kind: "delta", sampled: true,
    },
    {
      name: "catalogue change: full form with delta true keeps merging samples",
      reply: { ...full({ delta: true, samples: [s(1, { state: "queued" })], jobs: [] }) },
      samples: [[1, "queued"], [2, "done"], [3, "done"]], jobs: [2, 1], kind: "full", sampled: true,
    },
  ];
  it.each(deltas)("$name", ({ reply, samples, jobs, kind, sampled }) => {
    const h = emptyHeld();
    merge(h, full());
    const before = h.version;
    const stamp = h.samplesVersion;
    expect(merge(h, reply)).toBe(kind);
    expect([...h.samples.values()].map((p) => [p.id, p.state]).sort((a, b) => Number(a[0]) - Number(b[0]))).toEqual(samples);
    expect(h.jobs.map((j) => j.id)).toEqual(jobs);
    expect(h.version).toBe(before + 1);
    expect(h.samplesVersion !== stamp).toBe(sampled);
  });

  it("a warming reply keeps the held data and cursor", () => {
    const h = emptyHeld();
    merge(h, full());
    expect(merge(h, { warming: true, project: 1, pending: 300 })).toBe("warming");
    expect(h.warming).toBe(true);
    expect(h.pending).toBe(300);
    expect(h.cursor).toBe("e:1:3:2:1");
    expect(h.samples.size).toBe(3);
    merge(h, { project: 1, cursor: "c3", delta: true, samples: [], removed: [], jobs: [] });
    expect(h.warming).toBe(false);
  });
});
