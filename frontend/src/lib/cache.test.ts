import { describe, expect, it } from "vitest";
import { newestIds } from "./cache";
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
