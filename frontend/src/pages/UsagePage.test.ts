// The usage page counts a call of unknown outcome (sent, no reply) apart from
// the failed calls, and says that it may have been charged.
import { describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import UsagePage from "./UsagePage.vue";
import { setFetch } from "../lib/api";
import { held } from "../store";
import { emptyHeld } from "../lib/state";

// Rows as GET /api/usage sends them: "failed" counts the failed calls and
// those of unknown outcome, "uncertain" the latter alone.
const row = (kind: string, requests: number, failed: number, uncertain: number, charge: [string, string, number]) => ({
  account: 3, name: "判定桩", provider: "compatible", model: "stub-1", actual: "", net: "unknown", think: "unknown", kind,
  currency: charge[0], basis: charge[1], requests, failed, uncertain, input: 40, output: 20, reasoning: 0, total: 60,
  inputKnown: 1, outputKnown: 1, reasonKnown: 0, totalKnown: 1, reasonObserved: 0, searchObserved: 0, searchKnown: 0,
  searchCalls: 0, triggers: 0, charged: charge[0] ? 1 : 0, amount: charge[2],
});

describe("usage and cost", () => {
  it("a dropped judge call is 结果未知, not 失败, and may have been charged", async () => {
    const h = emptyHeld();
    h.project = 2;
    held.value = h;
    const rows = [row("采样", 3, 0, 0, ["CNY", "custom", 0.006]), row("模型判定", 3, 2, 1, ["", "unknown", 0])];
    setFetch(async () => new Response(JSON.stringify({ rows }), { status: 200, headers: { "Content-Type": "application/json" } }));
    const w = mount(UsagePage);
    await flushPromises();
    const cells = (sel: string) => w.findAll(`[data-test=${sel}]`).map((c) => c.text());
    expect([cells("usage-failed"), cells("usage-uncertain")]).toEqual([["0", "1"], ["0", "1"]]);
    expect(w.findAll("[data-test=usage-rows] tbody tr")[1].text()).toContain("模型判定");
    expect(cells("usage-total")).toEqual(["已结算 · 3 次调用CNY 0.006", "无法计价的调用 · 3 次调用未计价其中 1 次结果未知，可能已计费"]);
  });
});
