// An export never writes a file short of its selection: asked for while the
// samples are still being read it waits for the whole set, and a reply that
// lacks selected rows writes nothing and says so.
import { afterEach, describe, expect, it } from "vitest";
import { triggerRef } from "vue";
import { flushPromises, mount } from "@vue/test-utils";
import ExportPage from "./ExportPage.vue";
import { held, ui } from "../store";
import { setFetch } from "../lib/api";
import { progressOf } from "../lib/loading";
import { addSamples, emptyHeld } from "../lib/state";

function workspace(n: number, whole: number | null) {
  const h = emptyHeld();
  h.project = 1;
  h.cursor = whole === null ? "e:1:9:1:1" : "";
  h.loading = whole !== null;
  h.expected = whole;
  for (let id = 1; id <= n; id++) h.samples.set(id, { id, job: 1, q: 1, state: "done", at: 1760000000 - id });
  held.value = h;
  ui.progress = progressOf(h);
}

// The export rows action answers every id asked for, less those in `lost`;
// with `body`, the batch of id 1 gets that body instead (status 200).
function server(lost: number[] = [], body?: string) {
  const asked: number[][] = [];
  setFetch(async (_url, init) => {
    const ids = (JSON.parse(String(init?.body)).ids as number[]);
    asked.push(ids);
    if (body !== undefined && ids.includes(1)) return new Response(body, { status: 200 });
    const items = ids.filter((id) => !lost.includes(id)).map((id) => ({ id, job: 1, q: 1, state: "done" }));
    return new Response(JSON.stringify({ items }), { status: 200, headers: { "Content-Type": "application/json" } });
  });
  return asked;
}

const files: Blob[] = [];
URL.createObjectURL = (b: Blob | MediaSource) => (files.push(b as Blob), "blob:x");
URL.revokeObjectURL = () => {};
afterEach(() => {
  files.length = 0;
  setFetch((input, init) => fetch(input, init));
});

describe("export during a cold load", () => {
  it("waits for the whole set, then writes every selected row", async () => {
    workspace(2, 45);
    const asked = server();
    const w = mount(ExportPage);
    expect(w.find("[data-test=export-provisional]").exists()).toBe(true);
    await w.find("[data-test=export-csv]").trigger("click");
    expect(w.find("[data-test=export-waiting]").text()).toContain("已读取 2 / 45");
    expect(asked).toEqual([]);

    // The rest arrives, merged as the poller merges it: the export starts with the selection taken again.
    addSamples(held.value!, Array.from({ length: 43 }, (_, i) => ({ id: i + 3, job: 1, q: 1, state: "done", at: 1760000000 - i - 3 })));
    held.value!.loading = false;
    held.value!.expected = null;
    // As the poller's merge does: the progress cleared and the held state shown again, at once.
    ui.progress = null;
    triggerRef(held);
    await flushPromises();
    await flushPromises();
    expect(asked.flat().sort((a, b) => a - b)).toEqual(Array.from({ length: 45 }, (_, i) => i + 1));
    expect(files).toHaveLength(1);
    const text = await new Promise<string>((resolve) => {
      const r = new FileReader();
      r.onload = () => resolve(String(r.result));
      r.readAsText(files[0]);
    });
    const lines = text.trim().split("\r\n");
    expect(lines).toHaveLength(46);
    expect(w.find("[data-test=export-waiting]").exists()).toBe(false);
    expect(w.find("[data-test=export-provisional]").exists()).toBe(false);
  });

  it("a waiting export can be called off", async () => {
    workspace(2, 45);
    const asked = server();
    const w = mount(ExportPage);
    await w.find("[data-test=export-csv]").trigger("click");
    await w.find("[data-test=export-cancel]").trigger("click");
    held.value!.loading = false;
    ui.progress = null;
    await flushPromises();
    expect(asked).toEqual([]);
    expect(files).toHaveLength(0);
  });

  it("a reply short of the selection writes no file and says so", async () => {
    workspace(45, null);
    server([7]);
    const w = mount(ExportPage);
    await w.find("[data-test=export-csv]").trigger("click");
    await flushPromises();
    await flushPromises();
    expect(files).toHaveLength(0);
    expect(w.find("[data-test=export-error]").text()).toBe("导出不完整：已选 45 条，只取得 44 条，未生成文件。请重新导出。");
  });
});

describe("a batch answered with a body that is no export rows document", () => {
  it.each([
    ["not JSON", "<html>维护中</html>"],
    ["empty", ""],
    ["null", "null"],
    ["a list", "[1,2]"],
    ["items that are no list", JSON.stringify({ items: null })],
  ])("%s: counts as no rows, and the export ends short with no file", async (_n, body) => {
    workspace(45, null);
    server([], body);
    const w = mount(ExportPage);
    await w.find("[data-test=export-csv]").trigger("click");
    await flushPromises();
    await flushPromises();
    expect(files).toHaveLength(0);
    expect(w.find("[data-test=export-error]").text()).toBe("导出不完整：已选 45 条，只取得 5 条，未生成文件。请重新导出。");
  });
});

describe("what the buttons say before an export starts", () => {
  it("while the samples are read, each button says it waits for them", () => {
    workspace(2, 45);
    const w = mount(ExportPage);
    expect(w.find("[data-test=export-csv]").text()).toBe("导出 CSV（读取完成后开始）");
    expect(w.find("[data-test=export-xlsx]").text()).toBe("导出 XLSX（读取完成后开始）");
  });

  it("a workbook larger than it can hold is refused before any request, with CSV offered", async () => {
    workspace(50001, null);
    const asked = server();
    const w = mount(ExportPage);
    expect(w.find("[data-test=export-csv]").text()).toBe("导出 CSV");
    await w.find("[data-test=export-xlsx]").trigger("click");
    await flushPromises();
    expect(asked).toEqual([]);
    expect(w.find("[data-test=export-xlsx-refused]").text()).toContain("XLSX 最多可导出 50,000 条，当前已选 50,001 条");
    expect(w.find("[data-test=export-instead-csv]").exists()).toBe(true);
    // A workspace of 50,001 payloads takes a loaded machine past the default five seconds to make and mount.
  }, 60_000);
});
