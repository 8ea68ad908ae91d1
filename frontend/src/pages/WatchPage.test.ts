// The watch page stays short however many events and linked answers there
// are, and on a read-only project offers no change at all.
import { describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { held, ui } from "../store";
import { emptyHeld } from "../lib/state";

const reply = vi.hoisted(() => ({ value: {} as Record<string, unknown> }));
vi.mock("../lib/api", async (original) => ({
  ...(await original<typeof import("../lib/api")>()),
  action: vi.fn(async () => reply.value),
}));
import WatchPage from "./WatchPage.vue";

function workspace(opts: { demo?: boolean; preview?: boolean; events?: number; links?: number; visits?: Record<string, unknown>[] }) {
  const h = emptyHeld();
  h.project = 1;
  h.offlineDemo = !!opts.preview;
  const events = Array.from({ length: opts.events ?? 0 }, (_, i) => ({ id: i + 1, title: `事件 ${i + 1}`, status: "待核对" }));
  const eventSamples = events.flatMap((e) => Array.from({ length: opts.links ?? 0 }, (_, j) => ({ event: e.id, sample: j + 1 })));
  h.full = {
    projects: [{ id: 1, name: "项目", demo: opts.demo ? 1 : 0 }],
    sites: [{ id: 1, url: "https://a.example/", type: "page", owner: "我方" }],
    events, eventSamples, articles: [], visits: opts.visits ?? [], catalog: {},
  };
  held.value = h;
}

describe("watch page", () => {
  it("shows events a page at a time, each with its first linked answers until opened", async () => {
    workspace({ events: 30, links: 50 });
    const w = mount(WatchPage);
    const rows = () => w.findAll("[data-test=event-samples]");
    expect(rows()).toHaveLength(20);
    expect(rows()[0].findAll("a.chip")).toHaveLength(6);
    const more = rows()[0].find("[data-test=event-samples-more]");
    expect(more.text()).toBe("另 44 条");
    await more.trigger("click");
    expect(rows()[0].findAll("a.chip")).toHaveLength(50);
    expect(rows()[1].findAll("a.chip")).toHaveLength(6);
    expect(w.find("[data-test=events-pager]").text()).toContain("第 1 / 2 页");
    await w.findAll("[data-test=events-pager] button")[1].trigger("click");
    expect(rows()).toHaveLength(10);
    // The first mount of the page takes seconds on a loaded machine.
  }, 30_000);

  it("shows in the visit list how many feed items each visit left out and which reading was a guess", async () => {
    workspace({
      visits: [
        { id: 4, site: 1, at: 4, status: 200, change: "页面变化", error: "", guess: "UTF-8", declared: "windows-1250" },
        { id: 3, site: 1, at: 3, status: 200, change: "页面变化", error: "", omitted: 2, guess: "GB18030" },
        { id: 2, site: 1, at: 2, status: 200, change: "无变化", error: "", omitted: 0 },
        { id: 1, site: 1, at: 1, status: 200, change: "建立基线", error: "" },
      ],
    });
    const w = mount(WatchPage);
    const open = w.findAll("button").find((b) => b.text().startsWith("访问记录"));
    await open!.trigger("click");
    const cells = w.findAll("[data-test=visit-omitted]").map((c) => c.text());
    expect(cells).toEqual(["", "略去 2 条", "", ""]);
    const guesses = w.findAll("[data-test=visit-guess]");
    expect(guesses.map((c) => c.text())).toEqual(["UTF-8（网页声明 windows-1250）", "GB18030（推测）", "", ""]);
    expect(guesses[0].attributes("title")).toBe("网页声明 windows-1250，按 UTF-8 读取");
    expect(guesses[1].attributes("title")).toBe("网页未声明编码，按 GB18030 推测读取，文字可能有误");
  }, 30_000);

  it.each([
    [{ change: "页面变化", guess: "UTF-8", declared: "iso-8859-2" }, "检查完成：页面变化；网页声明 iso-8859-2，按 UTF-8 读取"],
    [{ change: "建立基线", guess: "windows-1252" }, "检查完成：建立基线；网页未声明编码，按 windows-1252 推测读取，文字可能有误"],
    [{ change: "无变化" }, "检查完成：无变化"],
  ])("says with the check's reply what its reading did: %o", async (got, want) => {
    workspace({});
    reply.value = { id: 1, error: "", ...got };
    ui.toasts.splice(0);
    const w = mount(WatchPage);
    await w.find("[data-test=check]").trigger("click");
    await flushPromises();
    expect(ui.toasts.map((t) => t.text)).toContain(want);
  }, 30_000);

  it.each([
    ["the demo project", { demo: true }, true],
    ["a preview server", { preview: true }, true],
    ["an ordinary project", {}, false],
  ])("on %s changes are disabled: %s", (_n, opts, disabled) => {
    workspace({ ...opts, events: 1 });
    const w = mount(WatchPage);
    const controls = [
      w.find("[data-test=check]"),
      w.find("[data-test=site-url]"),
      w.find("[data-test=post-title]"),
      w.find("[data-test=rule-enabled]"),
      w.find("[data-test=events] button"),
    ];
    for (const c of controls) expect(c.element.matches(":disabled")).toBe(disabled);
  });
});
