import { describe, expect, it } from "vitest";
import { countSoFar, drawsOnSamples, exportWaitText, progressOf, progressText, shortExport, updateProgress, type Progress } from "./loading";
import { emptyHeld, type Held } from "./state";

function held(n: number, loading: boolean, expected: number | null, ofCopy = false): Held {
  const h = emptyHeld();
  for (let id = 1; id <= n; id++) h.samples.set(id, { id, job: 1, q: 1 });
  h.loading = loading;
  h.expected = expected;
  h.expectedOfCopy = ofCopy;
  return h;
}

describe("how far the samples are read", () => {
  it.each([
    ["nothing held yet", null, null],
    ["a whole set", held(5, false, null), null],
    ["a cold load whose size the server said", held(399, true, 72807), { read: 399, total: 72807 }],
    ["a cold load of unknown size", held(17633, true, null), { read: 17633, total: null }],
    ["nothing read yet", held(0, true, 10), { read: 0, total: 10 }],
    // Samples added while the set loads never show as more than the whole.
    ["more read than was announced", held(12, true, 10), { read: 12, total: 12 }],
    ["the copy read in part", held(120, true, 243, true), { read: 120, total: 243, ofCopy: true }],
    ["the copy read whole, the server yet to answer", held(243, true, 243, true), { read: 243, total: 243, ofCopy: true }],
  ])("%s", (_name, h, want) => {
    expect(progressOf(h)).toEqual(want);
  });

  // While the mark shows, the strip never reads as the whole set: a total
  // the copy gave is said to be the copy's until the server has answered.
  it.each([
    ["a cold load", held(120, true, 243), "已读取 120 / 243"],
    ["the copy read in part", held(120, true, 243, true), "已读取本机副本 120 / 243，等待服务器核对"],
    ["the copy read whole", held(243, true, 243, true), "已读取本机副本 243 条，等待服务器核对"],
    ["the copy read whole, a delta merged", held(244, true, 243, true), "已读取本机副本 244 条，等待服务器核对"],
  ])("%s: %s", (_name, h, text) => {
    const p = progressOf(h)!;
    expect(progressText(p)).toBe(text);
    expect(progressText(p)).not.toMatch(/(\S+) \/ \1\b/);
  });

  it("a shown progress drops the copy's word once the server's total replaces it", () => {
    const shown = updateProgress(null, held(243, true, 243, true))!;
    expect(updateProgress(shown, held(10, true, 400))).toBe(shown);
    expect(shown).toEqual({ read: 10, total: 400 });
  });

  // Pages that only ask whether the set is partial hold on to the shown
  // object: a climbing count rewrites it, and only the end replaces it.
  it("keeps the shown progress while the count climbs", () => {
    const shown = updateProgress(null, held(100, true, 5000))!;
    expect(shown).toEqual({ read: 100, total: 5000 });
    expect(updateProgress(shown, held(2100, true, 5000))).toBe(shown);
    expect(shown).toEqual({ read: 2100, total: 5000 });
    expect(updateProgress(shown, held(5000, false, null))).toBeNull();
    expect(updateProgress(null, held(5, false, null))).toBeNull();
  });

  it.each([
    [{ read: 4033, total: 33330 }, "已读取 4,033 / 33,330"],
    [{ read: 0, total: 0 }, "已读取 0 / 0"],
    [{ read: 870, total: null }, "已读取 870 / …"],
  ] as [Progress, string][])("%o reads %s", (p, text) => {
    expect(progressText(p)).toBe(text);
    expect(exportWaitText(p)).toContain(text);
  });

  it.each([
    ["overview", true], ["samples", true], ["export", true], ["jobs", true], ["diagnostics", true],
    ["connections", false], ["system", false], ["usage", false],
  ])("the %s page draws on the held samples: %s", (page, draws) => {
    expect(drawsOnSamples(page)).toBe(draws);
  });
});

describe("an export's rows against its selection", () => {
  it.each([
    [3333, 3333, null],
    [3333, 870, "导出不完整：已选 3,333 条，只取得 870 条，未生成文件。请重新导出。"],
    [40, 41, "导出不完整：已选 40 条，只取得 41 条，未生成文件。请重新导出。"],
  ])("%i selected, %i received", (selected, received, message) => {
    expect(shortExport(selected, received)).toBe(message);
  });
});

describe("a count drawn from the held samples in the status strip", () => {
  it.each([
    ["nothing held yet", 0, null, false, "…"],
    ["still read: a least", 0, { read: 1460, total: 300000 }, true, "≥ 0"],
    ["still read, a larger count", 1234, { read: 1460, total: null }, true, "≥ 1,234"],
    ["the whole set", 0, null, true, "0"],
    ["the whole set, a count", 1234, null, true, "1,234"],
  ] as [string, number, Progress | null, boolean, string][])("%s", (_n, n, p, held, want) => {
    expect(countSoFar(n, p, held)).toBe(want);
  });
});
