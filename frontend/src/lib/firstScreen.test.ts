// What a new user reads first, over payloads captured from a real kestrow
// (e2e/firstscreen.mjs --capture): a project whose answers stand in every
// judge state, each state also on an answer naming only a rival, behind a
// judge that dropped five calls and paused itself. Every count beside a
// judge word agrees with the 本方推荐率 card or names the part the card
// counts; the jobs page names the unpriced calls of unknown outcome; the
// sample's record lists a dropped call; a visit says why it left items out.
import { afterEach, describe, expect, it } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { filterSamples } from "./filters";
import { JUDGE_WORDS, SIDE_PARTS, UNDECIDED } from "./metrics";
import { jobCost, spentText } from "./plans";
import { setFetch } from "./api";
import { emptyHeld, merge } from "./state";
import { omittedText } from "./watch";
import type { JobRow, StateReply } from "./types";
import { held, parseRoute, ui } from "../store";
import OverviewPage from "../pages/OverviewPage.vue";
import JobsPage from "../pages/JobsPage.vue";
import SampleDetail from "../pages/SampleDetail.vue";
import WatchPage from "../pages/WatchPage.vue";
import StatusStrip from "../components/StatusStrip.vue";
import capturedText from "./firstScreen.captured.json?raw";

type Captured = {
  p: number; ids: Record<string, number>; jobs: { good: number; bad: number }; site: number;
  state: StateReply; samples: Record<"U1" | "X", Record<string, unknown>>;
};
const captured: Captured = JSON.parse(capturedText);

function workspace() {
  const h = emptyHeld();
  h.project = captured.p;
  merge(h, structuredClone(captured.state));
  held.value = h;
}
afterEach(() => {
  held.value = null;
});
const text = (w: VueWrapper, sel: string) => w.find(sel).text().replace(/\s+/g, " ");
const samples = () => [...held.value!.samples.values()];

describe("the first screen: one number per judge word, or the part the card counts named", () => {
  async function firstScreen() {
    workspace();
    history.replaceState(null, "", "#/overview");
    ui.route = parseRoute(location.hash);
    const overview = mount(OverviewPage);
    const strip = mount(StatusStrip);
    await flushPromises();
    return { overview, strip };
  }
  // The card's count of each word: "1 条待判定（判定连接已暂停），1 条判定中，…".
  const cardCounts = (t: string) => Object.fromEntries([...t.matchAll(/(\d+) 条(待判定|判定中|结果未知|未判定)/g)].map((m) => [m[2], Number(m[1])]));
  // The part a sentence names as the card's: "（3 条提及本方，…）".
  const ownPart = (t: string) => Number(/（(\d+) 条提及本方/.exec(t)?.[1] ?? NaN);

  it("the card counts as the samples filter does, one answer naming the own side in each state", async () => {
    const { overview } = await firstScreen();
    const card = cardCounts(text(overview, "[data-test=card-rec] [data-test=card-pending]"));
    const filtered = Object.fromEntries(JUDGE_WORDS.map((w) => [w, filterSamples(samples(), { tone: w }).length]));
    expect(card).toEqual(filtered);
    expect(card).toEqual({ 待判定: 1, 判定中: 1, 结果未知: 3, 未判定: 2 });
  });

  it.each([
    // where, the word, what it reads, its number, the part it names
    ["the banner of answers no task holds", "未判定", (o: VueWrapper) => text(o, "[data-test=judge-needed]"), /^(\d+) 条回答没有判定任务/],
    ["the banner of calls of unknown outcome", "结果未知", (o: VueWrapper) => text(o, "[data-test=judge-unknown]"), /^(\d+) 条回答的判定结果未知/],
    ["the banner of the paused judge", "待判定", (o: VueWrapper) => text(o, "[data-test=judge-paused]"), /^本项目 (\d+) 条回答待判定/],
    ["the strip's queued tasks", "待判定", (_o: VueWrapper, s: VueWrapper) => text(s, "[data-test=strip-judge]"), /^待判定 (\d+)/],
    ["the strip's sent tasks", "判定中", (_o: VueWrapper, s: VueWrapper) => text(s, "[data-test=strip-judge]").split(" · ")[1], /^判定中 (\d+)/],
  ] as [string, string, (o: VueWrapper, s: VueWrapper) => string, RegExp][])("%s (%s)", async (_where, word, read, number) => {
    const { overview, strip } = await firstScreen();
    const card = cardCounts(text(overview, "[data-test=card-rec] [data-test=card-pending]"))[word];
    const t = read(overview, strip);
    const n = Number(number.exec(t)?.[1]);
    // Each state also holds an answer naming only a rival: the larger count names the card's part.
    expect(n).toBeGreaterThan(card);
    expect(ownPart(t)).toBe(card);
    // The parts named add up to the whole.
    const parts = /（([^）]*)）/.exec(t)![1];
    expect([...parts.matchAll(/(\d+) 条/g)].reduce((a, m) => a + Number(m[1]), 0)).toBe(n);
    overview.unmount();
    strip.unmount();
  });

  it("the parts add up, and an answer whose own side was decided before its dropped call is named apart", async () => {
    const { overview } = await firstScreen();
    expect(text(overview, "[data-test=judge-unknown]")).toMatch(/^5 条回答的判定结果未知（3 条提及本方，1 条只提及竞品，1 条本方已判定）：/);
    expect(text(overview, "[data-test=judge-needed]")).toMatch(/^3 条回答没有判定任务（2 条提及本方，1 条只提及竞品），其推荐或倾向未判定，/);
    overview.unmount();
  });

  it("a sum of undecided states reads a word far from every state's, with its parts beside it", async () => {
    const { overview } = await firstScreen();
    // No two words one character apart: neither a state's nor the sum's.
    const distance = (a: string, b: string) => {
      const d = Array.from({ length: a.length + 1 }, (_, i) => [i, ...Array(b.length).fill(0)]);
      for (let j = 1; j <= b.length; j++) d[0][j] = j;
      for (let i = 1; i <= a.length; i++) for (let j = 1; j <= b.length; j++) {
        d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
      }
      return d[a.length][b.length];
    };
    for (const w of JUDGE_WORDS) expect(distance(UNDECIDED, w), w).toBeGreaterThan(1);
    expect(overview.text()).not.toContain("待定");
    // The rival's favourable share has nothing decided: the sum, and each part beside it.
    expect(text(overview, "[data-side=rival] [data-test=row-positive]")).toBe(`${UNDECIDED}（1 条待判定，1 条判定中，3 条结果未知，1 条未判定）`);
    for (const part of SIDE_PARTS) expect(part).not.toBe(UNDECIDED);
    overview.unmount();
  });
});

describe("the jobs page names the calls that may have been charged, and failed samples only where there are some", () => {
  const rowOf = (w: VueWrapper, job: number) => w.find(`[data-job="${job}"]`);
  const droppedJob = () => samples().find((s) => s.id === captured.ids.U1)!.job;

  it("the cost line of a job whose judge call was dropped", async () => {
    workspace();
    const w = mount(JobsPage);
    await flushPromises();
    expect(text(rowOf(w, droppedJob()) as unknown as VueWrapper, "[data-test=job-unpriced]")).toBe("未计价 1 次（其中 1 次结果未知，可能已计费）");
    const job = held.value!.jobs.find((j) => j.id === droppedJob())!;
    expect(spentText(job)).toMatch(/^未计价 1 次（其中 1 次结果未知，可能已计费），计入预算 /);
    // A refused sampling call is unpriced and certain: nothing more is said of it.
    expect(text(rowOf(w, captured.jobs.bad) as unknown as VueWrapper, "[data-test=job-unpriced]")).toBe("未计价 1 次");
    w.unmount();
  });

  it.each([
    // a job's unpriced and uncertain tickets, what its line says
    [3, 0, "未计价 3 次"],
    [273, 7, "未计价 273 次（其中 7 次结果未知，可能已计费）"],
  ])("%i unpriced, %i of unknown outcome", (unknownCharges, uncertainCharges, line) => {
    const j: JobRow = { id: 1, name: "j", created: 0, paused: 0, billing: { requests: unknownCharges, amount: 0, unknownCharges, ...(uncertainCharges ? { uncertainCharges } : {}) } };
    expect(spentText(j).split("，计入预算")[0]).toBe(line);
    expect(jobCost(j).uncertain).toBe(uncertainCharges);
  });

  it("失败样本 on the job with a failed sample only", async () => {
    workspace();
    const w = mount(JobsPage);
    await flushPromises();
    const offered = held.value!.jobs.filter((j) => rowOf(w, j.id).find("[data-test=job-failed]").exists()).map((j) => j.id);
    expect(offered).toEqual([captured.jobs.bad]);
    await rowOf(w, captured.jobs.bad).find("[data-test=job-failed]").trigger("click");
    expect(w.text()).toContain("HTTP 400");
    w.unmount();
  });
});

describe("the sample's record lists every judge call", () => {
  async function samplePage(doc: Record<string, unknown>) {
    workspace();
    setFetch(async () => new Response(JSON.stringify(doc), { status: 200, headers: { "Content-Type": "application/json" } }));
    const w = mount(SampleDetail, { props: { id: Number(doc.id) } });
    await flushPromises();
    return w;
  }
  const record = (w: VueWrapper) => w.findAll("[data-test=audit] [data-test=record-row] td:nth-child(2)").map((td) => td.text());

  it("a sample whose only judge call was dropped", async () => {
    const w = await samplePage(captured.samples.U1);
    expect(record(w)).toEqual(["模型判定 · 结果未知，可能已计费"]);
    expect(w.find("[data-test=audit] [data-test=empty-row]").exists()).toBe(false);
    expect(text(w, "[data-test=own-tone]")).toBe("本方倾向 结果未知");
    w.unmount();
  });

  it("a sample reviewed before its dropped call: the tone shown says it is the earlier one's", async () => {
    const w = await samplePage(captured.samples.X);
    expect(record(w)).toEqual(["人工复核", "模型判定 · 结果未知，可能已计费"]);
    expect(text(w, "[data-test=own-tone]")).toBe("本方倾向 正向（此前复核的结果；最近一次模型判定结果未知）");
    w.unmount();
  });
});

describe("a visit says why it left feed items out", () => {
  it("the captured feed visit: its reasons and the feed's own title", async () => {
    workspace();
    const w = mount(WatchPage);
    await w.find("[data-test=sites] tbody tr button:last-child").trigger("click");
    expect(text(w, "[data-test=visit-omitted]")).toBe("略去 2 条：1 条无法读取，1 条没有标题");
    expect(text(w, "[data-test=visit-title]")).toBe("青岚行业快讯");
    w.unmount();
  });

  it.each([
    // omitted, reasons, what the list says
    [2, undefined, "略去 2 条"],
    [0, {}, ""],
    [52, { untitled: 2, beyond: 50 }, "略去 52 条：2 条没有标题，50 条超出 150 条"],
    [3, { unreadable: 1, refused: 1, untitled: 1 }, "略去 3 条：1 条无法读取，1 条未通过保存检查，1 条没有标题"],
    // Reasons that do not add up to the count are not shown as if they did.
    [3, { unreadable: 1 }, "略去 3 条"],
  ])("%i with %j", (omitted, reasons, want) => {
    expect(omittedText(omitted, reasons)).toBe(want);
  });
});
