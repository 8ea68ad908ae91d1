// The import preview says which encoding a text file was read in, and when
// GB18030 was a guess, how to save the file so that it reads for sure.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { held } from "../store";
import { emptyHeld } from "../lib/state";

const reply = vi.hoisted(() => ({ value: {} as Record<string, unknown> }));
vi.mock("../lib/api", async (original) => ({
  ...(await original<typeof import("../lib/api")>()),
  action: vi.fn(async () => reply.value),
}));
import ImportPage from "./ImportPage.vue";

async function preview(encoding?: string) {
  reply.value = { count: 1, headers: ["问题"], preview: [{ 问题: "x" }], ...(encoding ? { encoding } : {}) };
  const w = mount(ImportPage);
  const input = w.find("[data-test=bulk-file]");
  const bytes = new TextEncoder().encode("问题\nx\n");
  Object.defineProperty(input.element, "files", { value: [{ name: "q.csv", size: bytes.length, arrayBuffer: async () => bytes.buffer }] });
  await input.trigger("change");
  await flushPromises();
  await w.find("[data-test=bulk-form]").trigger("submit");
  await flushPromises();
  return w;
}

describe("import preview", () => {
  beforeEach(() => {
    const h = emptyHeld();
    h.project = 1;
    h.full = { projects: [{ id: 1, name: "项目", demo: 0 }], catalog: {} };
    held.value = h;
  });

  it("names GB18030 as a guess with the hint to save as CSV UTF-8", async () => {
    const note = (await preview("GB18030")).find("[data-test=bulk-encoding]");
    expect(note.text()).toContain("按 GB18030 编码读取");
    expect(note.text()).toContain("另存为“CSV UTF-8”");
    expect(note.classes()).toContain("warn");
  }, 30_000);

  it.each([
    ["UTF-8", "按 UTF-8 编码读取"],
    [undefined, null],
  ])("says %s plainly, or nothing for a workbook", async (encoding, text) => {
    const w = await preview(encoding);
    expect(w.find("[data-test=bulk-result]").exists()).toBe(true);
    const note = w.find("[data-test=bulk-encoding]");
    if (text === null) return expect(note.exists()).toBe(false);
    expect(note.text()).toBe(text);
    expect(note.text()).not.toContain("另存为");
  }, 30_000);
});
