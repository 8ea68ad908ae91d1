import { describe, expect, it } from "vitest";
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
