import { describe, expect, it } from "vitest";
import { newToken } from "./api";
import {
  changeEffect, changeRequest, excerpts, pageKey, questionsError, reviewError, reviewRequest, secondsOf, type AlignmentRow, type Change,
} from "./diagnostics";
import { rateText } from "./metrics";
import type { Entity, Payload } from "./types";

describe("content changes", () => {
  it("reads the local time of the form", () => {
    expect(secondsOf("2026-03-01T08:30")).toBe(Math.floor(new Date(2026, 2, 1, 8, 30).getTime() / 1000));
    for (const bad of ["", "2026-03-01", "yesterday"]) expect(secondsOf(bad)).toBeNull();
  });

  it("asks for a related question that is not also a control", () => {
    const f = { site: 1 as const, at: "2026-03-01T08:30", days: "14", note: "", metric: "mention", questions: [1, 2], controls: [3], token: "t" };
    expect(questionsError(f)).toBe("");
    expect(questionsError({ ...f, questions: [] })).toBe("至少选择一个改动相关问题，对照问题须另选");
    expect(questionsError({ ...f, controls: [2] })).toBe("至少选择一个改动相关问题，对照问题须另选");
    expect(changeRequest(7, { ...f, days: "" })).toMatchObject({ p: 7, site: 1, days: null, questions: [1, 2], controls: [3], token: "t" });
  });

  it("makes a new token for each opening", () => {
    const a = newToken();
    expect(a).toMatch(/^[0-9a-f]{32}$/);
    expect(newToken()).not.toBe(a);
  });
});

describe("source review", () => {
  const withSnapshot: AlignmentRow = { site: 4, visit: 11, reviews: [{ id: 9 }, { id: 12 }] };
  const without: AlignmentRow = { site: 4, visit: null };
  const form = (kind: string, a = "", pq = "") => ({ kind, answer_quote: a, page_quote: pq, note: "" });

  it("mirrors the checks whose message belongs at the form", () => {
    const cases: [AlignmentRow, ReturnType<typeof form>, string][] = [
      [withSnapshot, form(""), "请选择核对结论"],
      [withSnapshot, form("缺少快照"), "该结论与可用的历史快照不一致"],
      [without, form("表述相符", "a", "b"), "该结论与可用的历史快照不一致"],
      [without, form("缺少快照"), ""],
      [withSnapshot, form("逐字引用", "续航十小时", "续航十小时"), ""],
      [withSnapshot, form("逐字引用", "续航十", "续航十"), "逐字引用需从两侧选取同一段至少四字符的文字"],
      [withSnapshot, form("逐字引用", "续航十小时", "续航九小时"), "逐字引用需从两侧选取同一段至少四字符的文字"],
      // Code points, not UTF-16 units: four characters outside the BMP pass.
      [withSnapshot, form("逐字引用", "𠀀𠀁𠀂𠀃", "𠀀𠀁𠀂𠀃"), ""],
      [withSnapshot, form("表述相符", "a", "b"), ""],
    ];
    for (const [row, f, want] of cases) expect(reviewError(row, f), JSON.stringify(f)).toBe(want);
  });

  it("sends the newest verdict and the snapshot the page showed", () => {
    expect(reviewRequest(2, 30, withSnapshot, form("表述相符", "x", "y"))).toEqual(
      { p: 2, sample: 30, site: 4, revision: 12, visit: 11, kind: "表述相符", answer_quote: "x", page_quote: "y", note: "" });
    expect(reviewRequest(2, 30, { site: 4 }, form("缺少快照"))).toMatchObject({ revision: 0, visit: null });
  });

  it("reads excerpts given as texts or records", () => {
    expect(excerpts(["a", { text: "b" }, 3, { text: 4 }, null])).toEqual(["a", "b"]);
    expect(excerpts("a")).toEqual([]);
  });
});

describe("the effect of a content change", () => {
  const T = 1_772_000_000;
  const DAY = 86400;
  const change: Change = { id: 1, site: 9, at: T, metric: "mention", questions: [1], controls: [2], days: 7 };
  const s = (id: number, q: number, offsetDays: number, p: Partial<Payload> = {}): Payload =>
    ({ id, job: 1, q, state: "done", at: T + offsetDays * DAY, ...p });
  const page = "https://www.site.example/cn/page/";
  // One own brand with a model, one rival; `own(x)` is the payload's per-brand mention of the own brand.
  const entities: Entity[] = [
    { id: 1, kind: "brand", side: "own", name: "星河" }, { id: 3, kind: "model", side: "own", name: "星河 S1", parent: 1 },
    { id: 2, kind: "brand", side: "rival", name: "远山" },
  ];
  const own = (named: boolean) => ({ byBrand: { 1: { mention: named } } });

  it.each([
    {
      name: "related questions rose, controls stayed: the rise is the effect",
      change,
      samples: [s(1, 1, -2, own(false)), s(2, 1, -1, own(true)), s(3, 1, 1, own(true)), s(4, 1, 2, own(true)),
        s(5, 2, -1, own(true)), s(6, 2, 1, own(true))],
      related: [[1, 2], [2, 2]], controls: [[1, 1], [1, 1]], net: 50,
    },
    {
      name: "controls rose as much: no effect",
      change,
      samples: [s(1, 1, -1, own(false)), s(2, 1, 1, own(true)), s(3, 2, -1, own(false)), s(4, 2, 1, own(true))],
      related: [[0, 1], [1, 1]], controls: [[0, 1], [1, 1]], net: 0,
    },
    {
      name: "outside the watch, unanswered or unrelated answers do not count",
      change: { ...change, metric: "rec", controls: [] },
      samples: [s(1, 1, -8, { rec: true }), s(2, 1, 7, { rec: true }), s(3, 1, -1, { rec: false }),
        s(5, 1, 1, { rec: true, state: "failed" }), s(6, 3, 1, { rec: true }), s(7, 1, 0, { rec: true })],
      related: [[0, 1], [1, 1]], controls: [[0, 0], [0, 0]], net: 100,
    },
    {
      name: "the changed page cited, however its address is written",
      change: { ...change, metric: "pageCite" },
      samples: [s(1, 1, -1, { links: [{ url: "https://site.example/cn/other" }] }), s(2, 1, 1, { links: [{ url: "http://site.example/cn/page" }] }),
        s(3, 2, -1, { links: [] }), s(4, 2, 1, { links: [{ url: "https://site.example/cn/page?x=1" }] })],
      related: [[0, 1], [1, 1]], controls: [[0, 1], [0, 1]], net: 100,
    },
    {
      name: "a side without answers leaves the effect unknown",
      change,
      samples: [s(1, 1, -1, own(true)), s(2, 1, 1, own(true)), s(3, 2, 1, own(true))],
      related: [[1, 1], [1, 1]], controls: [[0, 0], [1, 1]], net: null,
    },
  ])("$name", ({ change: c, samples, related, controls, net }) => {
    const e = changeEffect(c, samples, page, entities);
    const pair = (r: { hits: number; total: number }) => [r.hits, r.total];
    expect([pair(e.related.before), pair(e.related.after)]).toEqual(related);
    expect([pair(e.controls.before), pair(e.controls.after)]).toEqual(controls);
    expect(e.net).toBe(net);
  });

  it("an undecided recommendation leaves the side no rate: it reads what is judged, and the effect is unknown", () => {
    const e = changeEffect({ ...change, metric: "rec", controls: [] }, [
      s(1, 1, -1, { rec: false, mention: true }), s(2, 1, 1, { rec: true, mention: true }), s(3, 1, 2, { rec: null, mention: true }),
      s(4, 1, 3, { rec: false, mention: false }),
    ], page, entities);
    expect([rateText(e.related.before).text, rateText(e.related.after).text, rateText(e.related.after).range]).toEqual(["0%", "已判定 1 / 2", "33.3% – 66.7%"]);
    expect(e.net).toBeNull();
  });

  it("counts the own side as 本方提及率（含型号） does: brand, model or first choice", () => {
    const named: [string, Partial<Payload>, boolean][] = [
      ["the brand named", own(true), true],
      ["only a model named", { mention: false, byBrand: { 1: { mention: false, modelMention: true } } }, true],
      ["the brand chosen first", { mention: false, byBrand: { 1: { mention: false } }, position: { firstBrand: "e:1" } }, true],
      ["only the rival named", { mention: false, byBrand: { 1: { mention: false } }, entities: [[2, "提及", "中性", [], "", "词表", ""]] }, false],
    ];
    for (const [name, p, want] of named) {
      const e = changeEffect({ ...change, controls: [] }, [s(1, 1, 1, p)], page, entities);
      expect([e.related.after.hits, e.related.after.total], name).toEqual([want ? 1 : 0, 1]);
    }
  });

  it("tells pages apart by host, path and query", () => {
    expect(pageKey("https://www.a.example/x/")).toBe(pageKey("http://a.example/x"));
    expect(pageKey("https://a.example/x?p=1")).not.toBe(pageKey("https://a.example/x"));
    for (const bad of ["", null, "http://"]) expect(pageKey(bad)).toBe("");
  });
});
