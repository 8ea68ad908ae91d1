import { describe, expect, it } from "vitest";
import { progressOf } from "./loading";
import { HIDDEN_MS, Poller, VISIBLE_MS, WARMING_MS } from "./poller";
import type { StateReply } from "./types";

function harness(replies: (StateReply | Error)[], hidden = false) {
  const queries: Record<string, unknown>[] = [];
  const timers: { fn: () => void; ms: number }[] = [];
  const errors: unknown[] = [];
  const kinds: string[] = [];
  const poller = new Poller({
    fetchState: async (q) => {
      queries.push({ ...q });
      const r = replies.shift();
      if (!r) throw new Error("no reply");
      if (r instanceof Error) throw r;
      return { status: r.warming ? 202 : 200, body: r };
    },
    setTimer: (fn, ms) => (timers.push({ fn, ms }), timers.length),
    clearTimer: () => {},
    hidden: () => hidden,
    onMerge: (k) => kinds.push(k),
    onError: (e) => errors.push(e),
  });
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return { poller, queries, timers, errors, kinds, flush };
}

const reply = (cursor: string, extra: Partial<StateReply> = {}): StateReply =>
  ({ project: 4, cursor, delta: true, samples: [], removed: [], jobs: [], ...extra });

describe("polling the state", () => {
  it("sends back the cursor of the previous reply and the project it was given", async () => {
    const h = harness([reply("a", { delta: false, projects: [] }), reply("b")]);
    h.poller.start();
    await h.flush();
    h.timers.shift()!.fn();
    await h.flush();
    expect(h.queries).toEqual([
      { p: undefined, cursor: undefined, background: "1" },
      { p: 4, cursor: "a", background: "1" },
    ]);
    expect(h.kinds).toEqual(["full", "delta"]);
  });

  it.each([
    ["visible tab", false, reply("a"), VISIBLE_MS],
    ["hidden tab", true, reply("a"), HIDDEN_MS],
    ["warming reply", false, { warming: true, project: 4, pending: 90 } as StateReply, WARMING_MS],
    ["warming reply in a hidden tab", true, { warming: true, project: 4, pending: 90 } as StateReply, WARMING_MS],
    ["failed poll", false, new Error("boom"), VISIBLE_MS],
  ])("next poll after a %s", async (_name, hidden, first, ms) => {
    const h = harness([first], hidden as boolean);
    h.poller.start();
    await h.flush();
    expect(h.timers.map((t) => t.ms)).toEqual([ms]);
  });

  it("keeps the cursor through a warming reply and an error", async () => {
    const h = harness([reply("a"), { warming: true, project: 4, pending: 70 }, new Error("down"), reply("b")]);
    h.poller.start(4);
    for (let i = 0; i < 3; i++) {
      await h.flush();
      h.timers.shift()!.fn();
    }
    await h.flush();
    expect(h.queries.map((q) => q.cursor)).toEqual([undefined, "a", "a", "a"]);
    expect(h.errors.map((e) => (e as Error).message)).toEqual(["down"]);
    expect(h.poller.held.cursor).toBe("b");
  });

  it("switching project drops the cursor and a reply still in flight", async () => {
    const h = harness([reply("a"), reply("x", { project: 9, delta: false })]);
    h.poller.start(4);
    h.poller.start(9);
    await h.flush();
    await h.flush();
    expect(h.queries[1]).toEqual({ p: 9, cursor: undefined, background: "1" });
    expect(h.poller.held.project).toBe(9);
    expect(h.poller.held.cursor).toBe("x");
  });
});

describe("polling the state as a stream", () => {
  type Step = { head?: StateReply; samples?: { id: number }[]; fail?: boolean };
  function streaming(polls: Step[][], copy: { meta: Record<string, unknown> | null; batches: { id: number }[][]; whole: boolean } | null = null) {
    const queries: Record<string, unknown>[] = [];
    const timers: (() => void)[] = [];
    const shown: { kind: string; samples: number; cursor: string }[] = [];
    const errors: unknown[] = [];
    const persisted: string[] = [];
    // What the status strip says at each merge ("m") or batch ("b") shown.
    const progress: string[] = [];
    const said = (tag: string, h: Parameters<typeof progressOf>[0]) => {
      const p = progressOf(h);
      progress.push(p ? `${tag} ${p.read}/${p.total ?? "?"}${p.ofCopy ? " of the copy" : ""}` : `${tag} whole`);
    };
    const poller = new Poller({
      fetchState: async () => { throw new Error("not used"); },
      streamState: async (q, _held, sink) => {
        queries.push({ ...q });
        for (const step of polls.shift() ?? []) {
          if (step.fail) throw new Error("cut");
          if (step.head && !sink.head(step.head)) return;
          if (step.samples && !sink.samples(step.samples as never)) return;
        }
      },
      restore: copy ? async (_p, onMeta, onBatch) => {
        onMeta(copy.meta as never);
        for (const b of copy.batches) onBatch(b as never);
        return copy.whole;
      } : undefined,
      persist: (m) => persisted.push(m.cursor),
      setTimer: (fn) => (timers.push(fn), timers.length),
      clearTimer: () => {},
      hidden: () => false,
      onMerge: (kind, h) => {
        shown.push({ kind, samples: h.samples.size, cursor: h.cursor });
        said("m", h);
      },
      onProgress: (h) => said("b", h),
      onError: (e) => errors.push(e),
    });
    const flush = () => new Promise((r) => setTimeout(r, 0));
    return { poller, queries, timers, shown, errors, persisted, progress, flush };
  }
  const head = (cursor: string, delta: boolean, extra: Partial<StateReply> = {}): StateReply =>
    ({ project: 4, cursor, delta, removed: [], jobs: [], ...extra });
  const ids = (from: number, n: number) => Array.from({ length: n }, (_, i) => ({ id: from + i }));

  it("shows rows after the first batch and takes the cursor only at the end", async () => {
    const h = streaming([[{ head: head("a", false, { projects: [] }) }, { samples: ids(1, 100) }, { samples: ids(101, 50) }, { samples: ids(151, 200) }]]);
    h.poller.start(4);
    await h.flush();
    expect(h.shown).toEqual([
      { kind: "full", samples: 100, cursor: "" },
      { kind: "full", samples: 350, cursor: "" },
      { kind: "full", samples: 350, cursor: "a" },
    ]);
    expect(h.persisted).toEqual(["a"]);
  });

  it.each([
    // A cut delta keeps the previous cursor: the next poll asks for the same changes again.
    ["delta", head("b", true), "a", 2],
    // A cut replacing reply leaves no cursor: the next poll loads everything.
    ["replacing reply", head("b", false), undefined, 1],
  ])("a %s cut short", async (_name, second, cursor, held) => {
    const h = streaming([[{ head: head("a", false) }, { samples: ids(1, 1) }], [{ head: second }, { samples: ids(2, 1) }, { fail: true }], []]);
    h.poller.start(4);
    await h.flush();
    h.timers.shift()!();
    await h.flush();
    expect(h.errors).toHaveLength(1);
    expect(h.poller.held.samples.size).toBe(held);
    h.timers.shift()!();
    await h.flush();
    expect(h.queries[2]).toEqual({ p: 4, cursor, background: "1" });
    expect(h.persisted).toEqual(["a"]);
  });

  it("shows the browser's copy first, then asks only for what changed since it", async () => {
    const meta = { project: 4, cursor: "c", jobs: [{ id: 1 }], accounts: [], judgePending: 0, credentialsError: "", full: { projects: [] } };
    const h = streaming([[{ head: head("d", true) }, { samples: ids(9, 1) }]], { meta, batches: [ids(1, 2), ids(3, 2)], whole: true });
    h.poller.start(4);
    await h.flush();
    expect(h.shown[0]).toEqual({ kind: "full", samples: 2, cursor: "" });
    expect(h.queries).toEqual([{ p: 4, cursor: "c", background: "1" }]);
    expect(h.poller.held.samples.size).toBe(5);
    expect(h.poller.held.cursor).toBe("d");
    expect(h.poller.held.jobs).toEqual([{ id: 1 }]);
  });

  it.each([
    ["read only in part", { project: 4, cursor: "c" }, false],
    ["of another project", { project: 5, cursor: "c" }, true],
    ["missing", null, true],
  ])("a copy %s is not used", async (_name, meta, whole) => {
    const h = streaming([[{ head: head("d", false) }]], { meta, batches: [ids(1, 2)], whole });
    h.poller.start(4);
    await h.flush();
    expect(h.queries).toEqual([{ p: 4, cursor: undefined, background: "1" }]);
    expect(h.poller.held.samples.size).toBe(0);
  });

  // The held set is marked partial from the first row shown until a
  // replacing reply or the copy has been read whole, and says how far it is.
  const copyMeta = { project: 4, cursor: "c", jobs: [], accounts: [], judgePending: 0, credentialsError: "", full: {}, count: 4 };
  it.each([
    { name: "a cold load the server sized", polls: [[{ head: head("a", false, { sampleCount: 350 }) }, { samples: ids(1, 100) }, { samples: ids(101, 50) }, { samples: ids(151, 200) }]],
      copy: null, progress: ["m 100/350", "b 150/350", "m 350/350", "m whole"], loading: false },
    { name: "a cold load of unknown size", polls: [[{ head: head("a", false) }, { samples: ids(1, 1) }, { samples: ids(2, 1) }]],
      copy: null, progress: ["m 1/?", "m 2/?", "m whole"], loading: false },
    { name: "a cold load cut short stays partial", polls: [[{ head: head("a", false, { sampleCount: 9 }) }, { samples: ids(1, 2) }, { fail: true }]],
      copy: null, progress: ["m 2/9", "m 2/9"], loading: true },
    { name: "the copy read whole, then a delta", polls: [[{ head: head("d", true) }, { samples: ids(9, 1) }]],
      copy: { meta: copyMeta, batches: [ids(1, 2), ids(3, 2)], whole: true },
      progress: ["m 2/4 of the copy", "b 4/4 of the copy", "m 4/4 of the copy", "m 5/5 of the copy", "m whole"], loading: false },
    { name: "the copy read in part, then a cold load", polls: [[{ head: head("d", false, { sampleCount: 3 }) }, { samples: ids(1, 3) }]],
      copy: { meta: copyMeta, batches: [ids(1, 2)], whole: false }, progress: ["m 2/4 of the copy", "m 0/4 of the copy", "m 3/3", "m whole"], loading: false },
  ])("$name", async (c) => {
    const h = streaming(c.polls as Step[][], c.copy);
    h.poller.start(4);
    await h.flush();
    await h.flush();
    expect(h.progress).toEqual(c.progress);
    expect(h.poller.held.loading).toBe(c.loading);
  });

  // The copy may be behind the server (a sample added or removed since it
  // was written): its figures are not shown as final before the server has
  // answered its cursor.
  const warming = { warming: true, project: 4, pending: 70 } as StateReply;
  it.each([
    { name: "an empty delta", polls: [[{ head: head("c", true) }]], progress: ["m 2/4 of the copy", "b 4/4 of the copy", "m 4/4 of the copy", "m whole"], errors: 0 },
    { name: "a warming reply, then a delta", polls: [[{ head: warming }], [{ head: head("d", true, { removed: [4] }) }]],
      progress: ["m 2/4 of the copy", "b 4/4 of the copy", "m 4/4 of the copy", "m 4/4 of the copy", "m whole"], errors: 0 },
    { name: "a failed poll", polls: [[{ fail: true }]], progress: ["m 2/4 of the copy", "b 4/4 of the copy", "m 4/4 of the copy", "m whole"], errors: 1 },
  ])("the copy's figures stay marked until the server answers its cursor: $name", async (c) => {
    const n = c.polls.length;
    const h = streaming(c.polls as Step[][], { meta: copyMeta, batches: [ids(1, 2), ids(3, 2)], whole: true });
    h.poller.start(4);
    for (let i = 0; i < n; i++) {
      await h.flush();
      await h.flush();
      if (i + 1 < n) h.timers.shift()!();
    }
    expect(h.progress).toEqual(c.progress);
    expect(h.queries.map((q) => q.cursor)).toEqual(Array(n).fill("c"));
    expect(h.poller.held.loading).toBe(false);
    expect(h.errors).toHaveLength(c.errors);
  });

  it("keeps the copy's metadata after a replacing reply, also one under an unchanged cursor", async () => {
    const h = streaming([[{ head: head("c", false) }, { samples: ids(1, 3) }]], { meta: copyMeta, batches: [ids(1, 4)], whole: true });
    h.poller.start(4);
    await h.flush();
    await h.flush();
    expect(h.persisted).toEqual(["c"]);
    expect(h.poller.held.samples.size).toBe(3);
  });
});
