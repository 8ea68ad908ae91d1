// The samples table draws a window of rows, whatever the number of samples,
// and shows exactly the samples an overview figure picked.
import { describe, expect, it } from "vitest";
import { nextTick } from "vue";
import { mount } from "@vue/test-utils";
import SamplesPage from "./SamplesPage.vue";
import { held, parseRoute, ui } from "../store";
import { emptyHeld } from "../lib/state";

function workspace(n: number) {
  const h = emptyHeld();
  h.project = 1;
  for (let id = 1; id <= n; id++) {
    h.samples.set(id, { id, job: 1, q: 1, state: id % 2 ? "done" : "failed", at: 1760000000 + id, question: `问题 ${id}` });
  }
  held.value = h;
}

function openAt(hash: string) {
  history.replaceState(null, "", hash);
  ui.route = parseRoute(location.hash);
}
const ids = (w: ReturnType<typeof mount>) => w.findAll("[data-test=sample-row] span:first-child").map((c) => Number(c.text()));

describe("samples table", () => {
  // Building 100,000 payloads takes seconds on a loaded machine: a generous
  // time-out, with every check kept.
  it("draws only the rows in view of 100,000 samples, newest first", () => {
    workspace(100000);
    ui.drill = null;
    const w = mount(SamplesPage);
    const rows = w.findAll("[data-test=sample-row]");
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(60);
    expect(rows[0].text()).toContain("问题 100000");
    expect(w.find("[data-test=sample-count]").text()).toBe("共 100,000 条");
  }, 60_000);

  it("shows the samples behind an overview figure, skipping ids no longer held", () => {
    workspace(10);
    ui.drill = { label: "本方品牌被提及", ids: [3, 7, 99] };
    const w = mount(SamplesPage);
    expect(w.findAll("[data-test=sample-row] span:first-child").map((c) => c.text())).toEqual(["7", "3"]);
  });
});

describe("samples view in the address", () => {
  it("opens with the filter, order and drill-down a shared address names", async () => {
    workspace(10);
    ui.drill = null;
    openAt("#/samples?state=done&sort=id&dir=asc&drill=%E6%8F%90%E5%8F%8A&ids=2-7,9");
    const w = mount(SamplesPage);
    await nextTick();
    expect(ids(w)).toEqual([3, 5, 7, 9]);
    expect(w.find("[data-test=drill]").text()).toContain("提及（7 条）");
    expect((w.find("[data-test=filter-state]").element as HTMLSelectElement).value).toBe("done");
  });

  it("ignores what it cannot use and still shows the page", async () => {
    workspace(4);
    ui.drill = null;
    openAt("#/samples?state=%3Cscript%3E&sort=constructor&dir=sideways&ids=1-999999999&job=abc");
    const w = mount(SamplesPage);
    await nextTick();
    expect(ids(w)).toEqual([4, 3, 2, 1]);
    expect(w.find("[data-test=drill]").exists()).toBe(false);
  });

  it("writes a new order, a filter and a drill-down back to the address", async () => {
    workspace(6);
    ui.drill = null;
    openAt("#/samples");
    const w = mount(SamplesPage);
    await w.find("[data-test=sort-id]").trigger("click");
    expect(ui.route.query).toMatchObject({ sort: "id", dir: "desc" });
    await w.find("[data-test=sort-id]").trigger("click");
    expect(ids(w)).toEqual([1, 2, 3, 4, 5, 6]);
    expect(w.find("[data-test=sort-id]").attributes("aria-sort")).toBe("ascending");
    await w.find("[data-test=filter-state]").setValue("failed");
    expect(location.hash).toBe("#/samples?sort=id&dir=asc&state=failed");
    ui.drill = { label: "首选 A&B", ids: [6, 4, 5] };
    await nextTick();
    expect(parseRoute(location.hash).query).toMatchObject({ drill: "首选 A&B", ids: "4-6" });
    expect(ids(w)).toEqual([4, 6]);
  });
});
