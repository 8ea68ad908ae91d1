// The plan form: a server refusal is shown at its field, a launch follows
// only the estimate the user saw and asked to confirm, and a double click
// while the launch is under way sends one request.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import PlansPage from "./PlansPage.vue";
import { setFetch } from "../lib/api";
import { held } from "../store";
import { emptyHeld } from "../lib/state";

const ESTIMATE = { judgePolicy: null, judgeCost: null, repeatSeconds: 0, edition: null, budget: 5, count: 2, unique: 2,
  parts: [{ different: false, account: "桩", models: { m: 2 }, tokensLow: 10, tokensHigh: 20, costLow: 0.1, costHigh: 0.2, unknown: [] }],
  rounds: 1, judge: false };

let posts: { name: string; body: Record<string, unknown> }[] = [];
let reply: (name: string) => Promise<Response>;
beforeEach(() => {
  const h = emptyHeld();
  h.project = 4;
  h.accounts = [{ id: 9, name: "桩", kind: "compatible", models: ["m"] }];
  h.full.catalog = { questions: [{ id: 1, body: "问一" }, { id: 2, body: "问二" }] };
  held.value = h;
  posts = [];
  reply = async (name) => new Response(JSON.stringify(name === "launch" ? { id: 77, ...ESTIMATE } : ESTIMATE), { status: 200 });
  setFetch(async (url, init) => {
    if (init?.method === "POST") {
      const name = url.replace("/api/", "");
      posts.push({ name, body: JSON.parse(String(init.body)) });
      return reply(name);
    }
    return new Response("{}", { status: 200 });
  });
});

describe("plan form", () => {
  it.each([
    ["请至少选择一道问题", "[data-test=plan-questions] .bad"],
    ["qwen3 · 模型版本未登记在此接口中", "[data-test=groups-error]"],
    ["使用预算上限前，请补齐所选连接的估算单价", "[data-test=budget-error]"],
    ["演示项目为只读，请创建自己的监控项目", "[data-test=plan-error]"],
  ])("shows %s at its field", async (message, where) => {
    reply = async () => new Response(JSON.stringify({ error: message }), { status: 400 });
    const w = mount(PlansPage);
    await w.find("[data-test=plan-form]").trigger("submit");
    await flushPromises();
    expect(w.find(where).text()).toBe(message);
    expect(w.find("[data-test=plan-launch]").attributes("disabled")).toBeDefined();
  });

  it("launches once after a confirmed estimate, with one token for the estimate", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
    const w = mount(PlansPage);
    await w.findAll("[data-test=plan-questions] input[type=checkbox]")[0].setValue(true);
    await w.find("[data-test=group-account]").setValue(9);
    await w.find("[data-test=plan-budget]").setValue("5");
    await w.find("[data-test=plan-form]").trigger("submit");
    await flushPromises();
    expect(w.find("[data-test=estimate-count]").text()).toBe("2");
    let release!: () => void;
    reply = (name) => new Promise((r) => {
      release = () => r(new Response(JSON.stringify({ id: 77, ...ESTIMATE }), { status: 200 }));
      void name;
    });
    await w.find("[data-test=plan-launch]").trigger("click");
    await w.find("[data-test=plan-launch]").trigger("click");
    release();
    await flushPromises();
    const launches = posts.filter((x) => x.name === "launch");
    expect(launches).toHaveLength(1);
    expect(launches[0].body).toMatchObject({ p: 4, questions: [1], groups: [{ account: 9, models: ["m"] }], budget: "5" });
    expect(String(launches[0].body.token)).not.toBe("");
    expect(confirm.mock.calls[0][0]).toContain("预算上限 CNY 5");
    confirm.mockRestore();
  });

  it("a changed form needs a new estimate, and a refused confirmation launches nothing", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    const w = mount(PlansPage);
    await w.find("[data-test=plan-form]").trigger("submit");
    await flushPromises();
    await w.find("[data-test=plan-launch]").trigger("click");
    await flushPromises();
    expect(posts.map((x) => x.name)).toEqual(["estimate"]);
    await w.find("[data-test=plan-rounds]").setValue(3);
    expect(w.find("[data-test=estimate]").exists()).toBe(false);
    expect(w.find("[data-test=plan-launch]").attributes("disabled")).toBeDefined();
    confirm.mockRestore();
  });
});
