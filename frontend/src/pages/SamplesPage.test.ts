// The samples table draws a window of rows, whatever the number of samples,
// and shows exactly the samples an overview figure picked.
import { describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import SamplesPage from "./SamplesPage.vue";
import { held, ui } from "../store";
import { emptyHeld } from "../lib/state";

function workspace(n: number) {
  const h = emptyHeld();
  h.project = 1;
  for (let id = 1; id <= n; id++) h.samples.set(id, { id, job: 1, q: 1, state: "done", at: 1760000000 + id, question: `问题 ${id}` });
  held.value = h;
}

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
