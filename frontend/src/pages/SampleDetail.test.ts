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
      ["/api/position_review", { p: 3, sample: 5, revision: 4, reason: "", status: "none", preference: "yes" }],
    ]);
    expect(ui.toasts.map((t) => t.text)).toContain("这条名单已有新的复核记录，请重新打开");
  });
});
