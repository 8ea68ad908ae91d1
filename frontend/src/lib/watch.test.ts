import { describe, expect, it } from "vitest";
import {
  blankSite, changeClass, guessedEncoding, guessedShort, periodLabel, samplesByEvent, scopeLabel, siteRequest, visitsBySite,
} from "./watch";

describe("watched sites", () => {
  it("builds the site request from the form", () => {
    const cases: [Partial<ReturnType<typeof blankSite>>, Record<string, unknown>][] = [
      [{ url: " https://a.example/p " }, { p: 1, url: "https://a.example/p", type: "page", owner: "我方", target: false, subdomains: false, period: 24 }],
      [{ url: "https://a.example/", scope: "domain", line: 3, entity: 9, period: "" },
        { p: 1, url: "https://a.example/", type: "page", owner: "我方", target: false, subdomains: false, period: 0, line: 3, entity: 9, match_scope: "domain" }],
      // A feed has no match scope.
      [{ url: "https://a.example/rss", type: "feed", scope: "page", owner: "第三方", period: 6 },
        { p: 1, url: "https://a.example/rss", type: "feed", owner: "第三方", target: false, subdomains: false, period: 6 }],
    ];
    for (const [over, want] of cases) expect(siteRequest(1, { ...blankSite(), ...over })).toEqual(want);
  });

  it("says what a reading did: a label set aside, a detector's guess, or nothing for a page read by its label", () => {
    const cases: [string | undefined | null, string | undefined, string, string][] = [
      ["UTF-8", "windows-1250", "网页声明 windows-1250，按 UTF-8 读取", "UTF-8（网页声明 windows-1250）"],
      ["GB18030", "iso-8859-1", "网页声明 iso-8859-1，按 GB18030 读取", "GB18030（网页声明 iso-8859-1）"],
      ["GB18030", "", "网页未声明编码，按 GB18030 推测读取，文字可能有误", "GB18030（推测）"],
      ["windows-1252", undefined, "网页未声明编码，按 windows-1252 推测读取，文字可能有误", "windows-1252（推测）"],
      // Read by its label or as strict UTF-8: the server sends no guess, and a stray label alone says nothing.
      ["", "big5", "", ""],
      [undefined, undefined, "", ""],
      [null, "windows-1250", "", ""],
    ];
    for (const [guess, declared, sentence, short] of cases) {
      expect(guessedEncoding(guess, declared)).toBe(sentence);
      expect(guessedShort(guess, declared)).toBe(short);
    }
  });

  it("labels periods and scopes", () => {
    const cases: [unknown, string][] = [[0, "仅手动检查"], [null, "仅手动检查"], [24, "每 1 天"], [168, "每 7 天"], [6, "每 6 小时"]];
    for (const [v, want] of cases) expect(periodLabel(v)).toBe(want);
    expect(scopeLabel("path")).toBe("此目录下的页面");
    expect(scopeLabel(null)).toBe("未设置");
    expect(scopeLabel("other")).toBe("other");
  });

  it("groups visits by site, newest first, skipping malformed rows", () => {
    const by = visitsBySite([
      { id: 1, site: 2, at: 100 }, { id: 3, site: 2, at: 300 }, { id: 2, site: 5, at: 200 }, null, { id: "x", site: 2 }, { id: 4, site: 2, at: 300 },
    ]);
    expect([...by.keys()]).toEqual([2, 5]);
    expect(by.get(2)!.map((v) => v.id)).toEqual([4, 3, 1]);
    expect(visitsBySite("nope").size).toBe(0);
  });

  it("marks failed and changed visits", () => {
    const cases: [object, string][] = [
      [{ change: "检查失败", error: "请求超时" }, "bad"], [{ change: "页面变化" }, "warn"], [{ change: "无变化" }, "ok"], [{ change: "建立基线" }, "ok"],
    ];
    for (const [v, want] of cases) expect(changeClass({ id: 1, site: 1, at: 0, ...v })).toBe(want);
  });

  it("lists the samples of each event", () => {
    expect([...samplesByEvent([{ event: 1, sample: 5 }, { event: 1, sample: 6 }, { event: 2, sample: 7 }, { event: "1" }])])
      .toEqual([[1, [5, 6]], [2, [7]]]);
  });
});
