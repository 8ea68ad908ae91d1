// The CSV report checked against cases written from a description of the
// report alone, by someone who had not read this code: each case plants the
// held samples, scripts the export rows replies (per batch: status, body,
// record order, arrival order) and says which rows the file must hold, or
// which message the page must show instead of a file. Every case runs on
// both ways a file is made: downloaded whole, and written to a file the
// user chose.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import ExportPage from "./ExportPage.vue";
import { held, ui } from "../store";
import { setFetch } from "../lib/api";
import { emptyHeld } from "../lib/state";
import type { Payload } from "../lib/types";
import raw from "./exportCases.json";

type Reply = { status?: number; body?: unknown; raw?: string; order?: "reverse"; delay?: number };
type Case = {
  name: string; want: string;
  catalog?: Record<string, unknown>; jobs?: { id: number; name: string }[];
  samples: Record<string, unknown>[];
  items?: Record<string, unknown>; batches?: Record<string, Reply>; cancelAfter?: number;
  expect: { file: boolean; rows?: (string | null)[][]; lines?: string[]; error?: string };
};

// `{{abc×3}}` stands for "abcabcabc", so long texts stay short in the file.
function expand<T>(v: T): T {
  if (typeof v === "string") return v.replace(/\{\{([\s\S]*?)×(\d+)\}\}/g, (_, s: string, n: string) => s.repeat(Number(n))) as T;
  if (Array.isArray(v)) return v.map(expand) as T;
  if (v && typeof v === "object") return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, expand(x)])) as T;
  return v;
}
const CASES = expand(raw as unknown as Case[]);

const HEADER = "样本,任务,问题,状态,回答,引用来源,来源归属,观点,产品线,目标对象,尝试次数,分析版本,渠道,模型,时间,本方提及,本方品牌或型号提及,首选,本方倾向";

/** The records of a CSV text, each with its raw text; throws on a record not ended by CRLF or a stray quote. */
function records(text: string): { cells: string[]; raw: string }[] {
  const out: { cells: string[]; raw: string }[] = [];
  let i = 0;
  while (i < text.length) {
    const start = i;
    const cells: string[] = [];
    for (;;) {
      let cell = "";
      if (text[i] === '"') {
        i++;
        for (;;) {
          if (i >= text.length) throw new Error(`unclosed quote in record ${out.length}`);
          if (text[i] === '"') {
            if (text[i + 1] === '"') { cell += '"'; i += 2; continue; }
            i++;
            break;
          }
          cell += text[i++];
        }
      } else {
        while (i < text.length && text[i] !== "," && text[i] !== "\r" && text[i] !== "\n") {
          if (text[i] === '"') throw new Error(`quote inside an unquoted cell in record ${out.length}`);
          cell += text[i++];
        }
      }
      cells.push(cell);
      if (text[i] === ",") { i++; continue; }
      if (text.startsWith("\r\n", i)) break;
      throw new Error(`record ${out.length} not ended by CRLF`);
    }
    out.push({ cells, raw: text.slice(start, i) });
    i += 2;
  }
  return out;
}

// Files the page hands over: downloads (through an object URL) and files the user chose.
const written: string[] = [];
const downloads: Blob[] = [];
URL.createObjectURL = (b: Blob | MediaSource) => (downloads.push(b as Blob), "blob:x");
URL.revokeObjectURL = () => {};
HTMLAnchorElement.prototype.click = () => {};
const picker = globalThis as { showSaveFilePicker?: unknown };
function choosing() {
  picker.showSaveFilePicker = async () => ({
    async createWritable() {
      const parts: (string | Uint8Array)[] = [];
      const text = () => parts.map((p) => (typeof p === "string" ? p : new TextDecoder("utf-8", { ignoreBOM: true }).decode(p))).join("");
      return {
        async write(p: string | Uint8Array | Blob) { parts.push(p instanceof Blob ? new Uint8Array(await p.arrayBuffer()) : p); },
        async close() { written.push(text()); },
        async abort() { parts.length = 0; },
      };
    },
  });
}

// The test document's Blob has no text(); its bytes are decoded with the byte-order mark kept, to be checked.
const blobText = (b: Blob) => new Promise<string>((resolve) => {
  const r = new FileReader();
  r.onload = () => resolve(new TextDecoder("utf-8", { ignoreBOM: true }).decode(r.result as ArrayBuffer));
  r.readAsArrayBuffer(b);
});

function plant(c: Case) {
  const h = emptyHeld();
  h.project = 1;
  h.cursor = "e:1:9:1:1";
  h.loading = false;
  h.full = { catalog: c.catalog ?? { questions: [], entities: [] } };
  h.jobs = (c.jobs ?? []) as typeof h.jobs;
  for (const s of c.samples) h.samples.set(s.id as number, s as unknown as Payload);
  held.value = h;
  ui.progress = null;
}

// The export rows action as the case scripts it; batches are numbered in the order they are asked for.
function server(c: Case, page: () => VueWrapper) {
  let asked = 0, answered = 0;
  setFetch(async (_url, init) => {
    const batch = asked++;
    const ids = JSON.parse(String(init?.body)).ids as number[];
    const r = c.batches?.[String(batch)] ?? {};
    if (r.delay) await new Promise((done) => setTimeout(done, 40 * r.delay!));
    let text: string;
    if (r.raw !== undefined) text = r.raw;
    else if ("body" in r) text = JSON.stringify(r.body);
    else {
      const items = ids.filter((id) => c.items && String(id) in c.items).map((id) => c.items![String(id)]);
      text = JSON.stringify({ items: r.order === "reverse" ? items.reverse() : items });
    }
    answered++;
    if (c.cancelAfter !== undefined && answered === c.cancelAfter) {
      const cancel = page().find("[data-test=export-cancel]");
      if (cancel.exists()) await cancel.trigger("click");
    }
    return new Response(text, { status: r.status ?? 200, headers: { "Content-Type": "application/json" } });
  });
}

// A case of a thousand rows takes half a second on a quiet machine; a busy one is given far longer.
const PATIENCE_MS = 60000;

async function settle(w: VueWrapper) {
  const until = Date.now() + PATIENCE_MS - 5000;
  while (Date.now() < until) {
    await flushPromises();
    await new Promise((done) => setTimeout(done, 5));
    if (!w.find("[data-test=export-progress]").exists()) return;
  }
  throw new Error("the export did not end");
}

beforeEach(() => {
  written.length = 0;
  downloads.length = 0;
  delete picker.showSaveFilePicker;
});
afterEach(() => setFetch((input, init) => fetch(input, init)));

describe.each(["downloaded", "chosen file"])("CSV cases written from the description (%s)", (way) => {
  it.each(CASES.map((c) => [c.name, c] as const))("%s", async (_name, c) => {
    if (way === "chosen file") choosing();
    plant(c);
    let w!: VueWrapper;
    server(c, () => w);
    w = mount(ExportPage);
    await w.find("[data-test=export-csv]").trigger("click");
    await settle(w);
    const files = [...written, ...(await Promise.all(downloads.map(blobText)))];
    const error = w.find("[data-test=export-error]");
    if (c.expect.error !== undefined) expect(error.exists() ? error.text() : "", c.want).toBe(c.expect.error);
    else expect(error.exists() ? error.text() : "", c.want).toBe("");
    if (!c.expect.file) {
      expect(files, c.want).toHaveLength(0);
      return;
    }
    expect(files, c.want).toHaveLength(1);
    const text = files[0];
    expect(text.startsWith("\uFEFF"), c.want).toBe(true);
    const [header, ...rows] = records(text.slice(1));
    expect(header.raw).toBe(HEADER);
    if (c.expect.rows) {
      expect(rows.length, c.want).toBe(c.expect.rows.length);
      c.expect.rows.forEach((want, r) => {
        expect(rows[r].cells.length, `${c.want} (row ${r})`).toBe(19);
        want.forEach((cell, k) => {
          if (cell !== null) expect(rows[r].cells[k], `${c.want} (row ${r}, column ${k})`).toBe(cell);
        });
      });
    }
    if (c.expect.lines) expect(rows.map((x) => x.raw), c.want).toEqual(c.expect.lines);
  }, PATIENCE_MS);
});
