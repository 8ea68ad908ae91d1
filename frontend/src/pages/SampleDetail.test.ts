// The sample detail renders hostile answer text as text and places claim
// marks by code points, whatever the answer holds.
import { describe, expect, it, beforeEach } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import SampleDetail from "./SampleDetail.vue";
import { setFetch } from "../lib/api";
import { held, ui } from "../store";
import { emptyHeld } from "../lib/state";

function serve(doc: unknown) {
  setFetch(async () => new Response(JSON.stringify(doc), { status: 200, headers: { "Content-Type": "application/json" } }));
}

const base = { id: 5, job: 1, q: 1, state: "done", refs: [], entities: [{ id: 1, name: "星河", kind: "brand", side: "own" }],
  judgeTask: null, cost: [], attempts: [], audit: [], revision: 0 };

describe("sample detail", () => {
  beforeEach(() => {
    const h = emptyHeld();
    h.project = 3;
    held.value = h;
  });

  it.each([
    ["markup in the answer", "<img src=x onerror=alert(1)>星河<b>好</b>", "星河", "img"],
    ["markup in a claim", "看 <script>x</script> 星河", "<script>x</script>", "script"],
  ])("%s stays text", async (_n, body, quote, tag) => {
    const cps = Array.from(body);
    const start = cps.join("").indexOf(quote);
    const claim = { id: 1, choices: [1], start: Array.from(body.slice(0, start)).length, end: Array.from(body.slice(0, start)).length + Array.from(quote).length, quote, action: "待判", tone: "待判" };
    serve({ ...base, body, claims: [claim] });
    const w = mount(SampleDetail, { props: { id: 5 } });
    await flushPromises();
    expect(w.find("[data-test=answer]").text()).toBe(body);
    expect(w.find(`[data-test=answer] ${tag}`).exists()).toBe(false);
    expect(w.find("[data-test=claim-mark]").text()).toBe(quote);
  });

  it.each([
    ["no judge task", null, "未判定"],
    ["a queued task", { state: "queued", error: "" }, "待判定"],
    ["a sent task", { state: "sent", error: "" }, "判定中"],
    ["a call whose outcome never came", { state: "uncertain", error: "" }, "结果未知"],
  ])("undecided labels with %s read as the pages say them", async (_n, judgeTask, word) => {
    const claim = { id: 1, choices: [1], start: 0, end: 2, quote: "星河", action: "待判", tone: "待判" };
    serve({ ...base, body: "星河好", ownTone: "待判", judgeTask, claims: [claim] });
    const w = mount(SampleDetail, { props: { id: 5 } });
    await flushPromises();
    expect(w.find("[data-test=own-tone]").text()).toBe(`本方倾向 ${word}`);
    expect(w.find("[data-test=judge-state]").text()).toBe(`判定状态 ${word}`);
    const cells = w.findAll("tbody tr td").map((td) => td.text());
    expect(cells.slice(3, 5)).toEqual([word, word]);
    expect(w.text()).not.toMatch(/待判(?!定)|sent|uncertain/);
  });

  it.each([
    ["a failed judge call", { state: "failed", error: "连接超时：judge.example" }, "判定状态 判定失败（判定出错：连接超时：judge.example）"],
    ["a task retried after an error", { state: "queued", error: "HTTP 502" }, "判定状态 待判定（判定出错：HTTP 502）"],
    ["a judged answer", { state: "done", error: "" }, "判定状态 已判定"],
  ])("the judge's error sits beside 判定状态, never as the sample's own: %s", async (_n, judgeTask, want) => {
    serve({ ...base, body: "星河好", claims: [], judgeTask, error: "" });
    const w = mount(SampleDetail, { props: { id: 5 } });
    await flushPromises();
    expect(w.find("[data-test=judge-state]").text().replace(/\s+/g, " ")).toBe(want);
    // Nothing in red says the sampling failed: the sample itself is done.
    expect(w.findAll(".bad").map((e) => e.text())).toEqual([]);
  });

  it("raises footnote and citation labels, titles the claim words and names the judge cost's outcome in the page's words", async () => {
    const body = "星河更好[^1]，远山偏贵【3†source】。\n\n[^1]: https://r.example/a";
    const claim = { id: 1, choices: [1], start: 0, end: 2, quote: "星河", action: "明确推荐", tone: "待判" };
    // The kinds as the server stores them on the cost tickets.
    const cost = [{ ticket: 7, kind: "模型判定", state: "uncertain" }, { ticket: 6, kind: "采样", state: "done", charge: { amount: 0.002, currency: "CNY", basis: "custom" } }];
    serve({ ...base, body, claims: [claim], cost, judgeTask: { state: "uncertain", error: "" } });
    const w = mount(SampleDetail, { props: { id: 5 } });
    await flushPromises();
    expect(w.findAll("[data-test=answer] .md-n").map((e) => e.text())).toEqual(["1", "3", "1"]);
    const shown = w.findAll("[data-test=answer] span:not(.md-hide), [data-test=answer] a, [data-test=answer] mark").map((e) => e.text()).join("");
    expect(shown).not.toMatch(/\[\^|【|†/);
    expect(w.find("[data-test=answer] a").attributes("href")).toBe("https://r.example/a");
    const cells = w.findAll("[data-test=claims] tbody tr td");
    expect(cells.slice(3, 5).map((td) => [td.text(), td.attributes("title")])).toEqual([["明确推荐", "明确推荐"], ["结果未知", "结果未知"]]);
    expect(w.findAll("[data-test=cost-state]").map((td) => td.text())).toEqual(["结果未知", "已完成"]);
    expect(w.findAll("[data-test=cost-amount]").map((td) => td.text())).toEqual(["未计价（可能已计费）", "CNY 0.002"]);
  });

  it("renders Markdown without markers, links only to web addresses, and keeps claims on their characters", async () => {
    const body = "# 结论\n😀 **星河** 更好，[远山](javascript:alert(1)) 偏贵，见[评测](https://r.example/a)。";
    const cp = (s: string) => Array.from(body.slice(0, body.indexOf(s))).length;
    serve({
      ...base, body,
      entities: [{ id: 1, name: "星河", kind: "brand", side: "own" }, { id: 2, name: "远山", kind: "brand", side: "rival" }],
      claims: [
        { id: 1, choices: [1], start: cp("星河"), end: cp("星河") + 2, quote: "星河", action: "明确推荐", tone: "正向" },
        { id: 2, choices: [2], start: cp("[远山]"), end: cp(" 偏贵"), quote: "远山", action: "建议避用", tone: "负向" },
      ],
    });
    const w = mount(SampleDetail, { props: { id: 5 } });
    await flushPromises();
    const answer = w.find("[data-test=answer]");
    expect(answer.text()).toBe(body);
    const shown = answer.findAll("span:not(.md-hide), a, mark").filter((e) => !e.classes("md-hide")).map((e) => e.text()).join("");
    expect(shown).not.toMatch(/[#*[\]]|javascript/);
    expect(answer.findAll("a").map((a) => [a.attributes("href"), a.attributes("rel"), a.text()])).toEqual([["https://r.example/a", "noopener noreferrer", "评测"]]);
    const marks = answer.findAll("mark[data-test=claim-mark]");
    expect(marks.map((m) => [m.attributes("data-claims"), m.text()])).toEqual([["0", "星河"], ["1", "远山"]]);
    // Each claim over the whole of its source, markers included.
    const byClaim = (k: string) => answer.findAll("[data-test=claim-mark]").filter((m) => m.attributes("data-claims") === k).map((m) => m.text()).join("");
    expect(byClaim("1")).toBe("[远山](javascript:alert(1))");
    expect(marks[0].classes()).toEqual(expect.arrayContaining(["md-b", "tone-pos"]));
    expect(marks[0].classes().find((c) => c.startsWith("hl-"))).not.toBe(marks[1].classes().find((c) => c.startsWith("hl-")));
    expect(w.find("[data-test=legend]").text()).toBe("星河远山正向负向");
  });

  it("draws only the claims rows in view and brings a picked claim's row into view", async () => {
    const body = "星河".repeat(600);
    serve({ ...base, body, claims: Array.from({ length: 600 }, (_, i) => ({ id: 1, choices: [1], start: 2 * i, end: 2 * i + 2, quote: `星河${i}`, action: "待判", tone: "待判" })) });
    const w = mount(SampleDetail, { props: { id: 5 }, attachTo: document.body });
    await flushPromises();
    const rows = () => w.findAll("[data-test=claims] tbody tr:not(.spacer)").map((r) => r.find("td").text());
    expect(rows().length).toBeLessThan(60);
    expect(rows()[0]).toBe("1");
    await w.findAll("[data-test=claim-mark]")[500].trigger("click");
    await flushPromises();
    expect(rows()).toContain("501");
    expect(w.find("[data-test=claims] tr.sel").text()).toContain("星河500");
    w.unmount();
    // 600 claims over a 1,200-character answer render in well under a second
    // alone; a loaded two-core machine needs far longer than the default.
  }, 60_000);

  it("shows the server's message when the sample cannot be read", async () => {
    setFetch(async () => new Response(JSON.stringify({ error: "记录不存在或不属于当前项目" }), { status: 400 }));
    const w = mount(SampleDetail, { props: { id: 5 } });
    await flushPromises();
    expect(w.text()).toContain("记录不存在或不属于当前项目");
  });

  it("a claim review and a position review send the revision they were based on; a refusal shows the server's text", async () => {
    const body = "😀星河很好";
    const posts: [string, Record<string, unknown>][] = [];
    setFetch(async (url, init) => {
      if (init?.method === "POST") {
        posts.push([url, JSON.parse(String(init.body))]);
        return new Response(JSON.stringify({ error: "这条名单已有新的复核记录，请重新打开" }), { status: 400 });
      }
      return new Response(JSON.stringify({
        ...base, body, revision: 2,
        claims: [{ id: 1, choices: [1], start: 1, end: 3, quote: "星河", action: "待判", tone: "待判" }],
        position: { status: "ordered", preference: "yes", revision: 4, items: ["e:1"], firstBrand: "e:1", displayNames: {} },
      }), { status: 200 });
    });
    const w = mount(SampleDetail, { props: { id: 5 } });
    await flushPromises();
    expect(w.find("[data-test=position-items]").text()).toBe("星河");
    await w.find("[data-test=claim-mark]").trigger("click");
    await w.find("[data-test=review-form] select").setValue("明确推荐");
    await w.find("[data-test=review-form]").trigger("submit");
    await w.find("[data-test=position-form] select").setValue("none");
    await w.find("[data-test=position-form]").trigger("submit");
    await flushPromises();
    expect(posts).toEqual([
      ["/api/review", { p: 3, sample: 5, index: 0, revision: 2, action: "明确推荐", tone: "待判", evidence: "星河", topic: "", entity: 1 }],
      ["/api/position_review", { p: 3, sample: 5, revision: 4, reason: "", status: "none", listScope: "", entries: [], kind: "" }],
    ]);
    expect(ui.toasts.map((t) => t.text)).toContain("这条名单已有新的复核记录，请重新打开");
  });

  it("the position form edits the list and the first choice; a selection in the answer becomes an item at its code points", async () => {
    const body = "😀推荐：星河、远山。首选远山。";
    const entry = (raw: string, start: number, entity: number | null) =>
      ({ raw, entity, brand: entity, model: null, key: `e:${entity}`, start, end: start + raw.length, evidence: raw, ambiguous: false });
    const posts: Record<string, unknown>[] = [];
    setFetch(async (_url, init) => {
      if (init?.method === "POST") {
        posts.push(JSON.parse(String(init.body)));
        return new Response(JSON.stringify({ ok: true, revision: 1 }), { status: 200 });
      }
      return new Response(JSON.stringify({
        ...base, body, claims: [],
        entities: [{ id: 1, name: "星河", kind: "brand", side: "own" }, { id: 2, name: "远山", kind: "brand", side: "rival" }],
        position: {
          status: "ordered", preference: "none", revision: 0, items: ["e:1", "e:2"], displayNames: {}, listScope: "",
          entries: [entry("星河", 4, 1), entry("远山", 7, 2)], groups: [{ scope: "", status: "ordered", entries: [], kind: "" }], choices: [],
          history: [{ revision: 1, at: 1760000000, reason: "旧", status: "ordered", preference: null, entries: ["远山"], choices: [] }],
        },
      }), { status: 200 });
    });
    const w = mount(SampleDetail, { props: { id: 5 }, attachTo: document.body });
    await flushPromises();
    expect(w.find("[data-test=position-history]").text()).toContain("旧");
    await w.find("[data-test=position-status]").setValue("tie");
    expect(w.findAll("[data-test=item-raw]").map((i) => (i.element as HTMLInputElement).value)).toEqual(["星河", "远山"]);
    await w.findAll("[data-test=item-remove]")[0].trigger("click");
    const entity = w.find("[data-test=item-entity]").element as HTMLSelectElement;
    entity.selectedIndex = 1;
    await w.find("[data-test=item-entity]").trigger("change");
    await w.find("[data-test=position-preference]").setValue("yes");
    // Select the second 远山 (after the emoji: code point 12) and add it as the first choice.
    const text = w.find("[data-test=answer] span").element.firstChild!;
    const range = document.createRange();
    range.setStart(text, body.lastIndexOf("远山"));
    range.setEnd(text, body.lastIndexOf("远山") + 2);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    await w.findAll("[data-test=item-add-selected]")[1].trigger("click");
    await w.find("[data-test=position-form]").trigger("submit");
    await flushPromises();
    expect(posts).toEqual([{
      p: 3, sample: 5, revision: 0, status: "tie", listScope: "", kind: "",
      entries: [{ raw: "远山", start: 7, evidence: "远山", entity: null }],
      preference: "yes", choices: [{ raw: "远山", start: 12, evidence: "首选远山。", entity: "auto", scope: "" }], reason: "",
    }]);
    w.unmount();
  });
});
