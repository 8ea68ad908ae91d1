// Every count of undecided answers (the overview's cards, titles, charts,
// tables and banners, the status strip, the samples filter) reads one answer
// in one judge state the same way: 未判定 is always the answers no judge task
// holds, as the samples filter finds them, and a sum of several states has a
// word of its own. A paused judge is named where its queued tasks are counted.
import { afterEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { filterSamples, menus } from "./filters";
import { judgeNeededText, overview, rateText, undecidedSum, undecidedText, undecidedWord, workCounts, JUDGE_WORDS, type Rate } from "./metrics";
import { emptyHeld } from "./state";
import type { Account, Entity, JobRow, Payload } from "./types";
import { held, parseRoute, ui } from "../store";
import OverviewPage from "../pages/OverviewPage.vue";
import StatusStrip from "../components/StatusStrip.vue";
import { pausedJudges, pausedJudgeText } from "../pages/connectionControl";

// Payloads as GET /api/state sends them (pasted answers of a project whose own
// brand is 青岚 (10) and whose rival is 远山 (11)), before the judge state is
// added: an answer naming both, undecided; one naming only the rival,
// undecided; the first after review (青岚 明确推荐 正向, 远山 条件推荐 中性).
const NAMING_BOTH: Payload = JSON.parse(`{"id":561,"job":15,"q":9,"account":0,"platform":"网页助手","model":"版本未确认","round":1,"due":1797443091,"state":"done","at":1797443091,"actual":"","known":0,"error":"","channel":"web","purpose":"manual","plannedAt":null,"env":{},"questionSource":"","brandCue":"","questionFamily":"","sourceJob":null,"sourceSample":null,"observedNet":"未知","outcome":"answer","judgement":{},"companyMention":false,"scoped":{},"modelMention":false,"modelRec":null,"brandRec":null,"mention":true,"rec":null,"rival":null,"cite":null,"needs":true,"ownTone":"待判","toneByEntity":{"10":"待判","11":"待判"},"toneCatalog":[[10,11]],"negative":false,"entities":[[10,"待判","待判",[10],"","词表",""],[11,"待判","待判",[11],"","词表",""]],"links":[],"position":{"version":1,"status":"none","brandOK":false,"modelOK":false,"brands":[],"models":[],"items":[],"preference":"none","firstBrand":null,"firstModel":null,"scope":"","revision":0,"displayNames":{}},"byBrand":{"10":{"mention":true,"rec":null,"brandRec":null,"modelMention":false,"modelRec":null,"ownTone":"待判","targetLinks":[],"cite":null,"byLine":{}}},"pinned":false,"net":"未知","think":"未知","policy":"","lines":[],"targets":[],"tag":"开放选型题","question":"哪个好？","applicable":[],"pageObjects":[]}`);
const RIVAL_ONLY: Payload = JSON.parse(`{"id":562,"job":16,"q":9,"account":0,"platform":"网页助手","model":"版本未确认","round":1,"due":1797443091,"state":"done","at":1797443091,"actual":"","known":0,"error":"","channel":"web","purpose":"manual","plannedAt":null,"env":{},"questionSource":"","brandCue":"","questionFamily":"","sourceJob":null,"sourceSample":null,"observedNet":"未知","outcome":"answer","judgement":{},"companyMention":false,"scoped":{},"modelMention":false,"modelRec":null,"brandRec":false,"mention":false,"rec":false,"rival":null,"cite":null,"needs":true,"ownTone":"未提及","toneByEntity":{"11":"待判"},"toneCatalog":[[10,11]],"negative":false,"entities":[[11,"待判","待判",[11],"","词表",""]],"links":[],"position":{"version":1,"status":"none","brandOK":false,"modelOK":false,"brands":[],"models":[],"items":[],"preference":"none","firstBrand":null,"firstModel":null,"scope":"","revision":0,"displayNames":{}},"byBrand":{"10":{"mention":false,"rec":false,"brandRec":false,"modelMention":false,"modelRec":null,"ownTone":"未提及","targetLinks":[],"cite":null,"byLine":{}}},"pinned":false,"net":"未知","think":"未知","policy":"","lines":[],"targets":[],"tag":"开放选型题","question":"哪个好？","applicable":[],"pageObjects":[]}`);
const REVIEWED: Payload = JSON.parse(`{"id":561,"job":15,"q":9,"account":0,"platform":"网页助手","model":"版本未确认","round":1,"due":1797443103,"state":"done","at":1797443103,"actual":"","known":0,"error":"","channel":"web","purpose":"manual","plannedAt":null,"env":{},"questionSource":"","brandCue":"","questionFamily":"","sourceJob":null,"sourceSample":null,"observedNet":"未知","outcome":"answer","judgement":{"count":2,"method":"人工复核","at":1797443104},"companyMention":false,"scoped":{},"modelMention":false,"modelRec":null,"brandRec":true,"mention":true,"rec":true,"rival":false,"cite":null,"needs":false,"ownTone":"正向","toneByEntity":{"10":"正向","11":"中性"},"toneCatalog":[[10,11]],"negative":false,"entities":[[10,"明确推荐","正向",[10],"","人工复核",""],[11,"条件推荐","中性",[11],"","人工复核",""]],"links":[],"position":{"version":1,"status":"none","brandOK":false,"modelOK":false,"brands":[],"models":[],"items":[],"preference":"none","firstBrand":null,"firstModel":null,"scope":"","revision":0,"displayNames":{}},"byBrand":{"10":{"mention":true,"rec":true,"brandRec":true,"modelMention":false,"modelRec":null,"ownTone":"正向","targetLinks":[],"cite":null,"byLine":{}}},"pinned":false,"net":"未知","think":"未知","policy":"","lines":[],"targets":[],"tag":"开放选型题","question":"哪个好？","applicable":[],"pageObjects":[]}`);
const entities: Entity[] = [{ id: 10, kind: "brand", side: "own", name: "青岚" }, { id: 11, kind: "brand", side: "rival", name: "远山" }];

// One served payload under another id, with the judge state the server adds when a task exists.
const as = (p: Payload, id: number, judgeState?: string): Payload => {
  const s: Payload = { ...structuredClone(p), id };
  if (judgeState) s.judgeState = judgeState;
  return s;
};
// judge task state, the word every count gives it
const STATES: [string | undefined, string][] = [
  ["queued", "待判定"], ["claimed", "待判定"], ["sent", "判定中"], ["uncertain", "结果未知"], ["failed", "未判定"], [undefined, "未判定"],
];
// Answers 1–6 name both brands, one per state; 7 is reviewed; 8 and 9 name only the rival,
// one whose judge call ended without an outcome and one no task holds.
const samples = [
  ...STATES.map(([state], i) => as(NAMING_BOTH, i + 1, state)), as(REVIEWED, 7, "done"), as(RIVAL_ONLY, 8, "uncertain"), as(RIVAL_ONLY, 9),
];
const filtered = (word: string) => filterSamples(samples, { tone: word }).map((s) => s.id).sort((a, b) => a - b);

describe("the banner over answers no judge will take up", () => {
  const ids = (n: number) => Array.from({ length: n }, (_, i) => i + 1);
  it.each([
    ["none", 0, [0, 0, 0], 0, [0, 0, 0], ""],
    ["only answers without a task", 3, [3, 0, 0], 0, [0, 0, 0], "3 条回答没有判定任务"],
    ["only failed tasks", 0, [0, 0, 0], 2, [2, 0, 0], "2 条回答判定失败"],
    ["both, with their parts", 209, [174, 35, 0], 2, [1, 1, 0], "209 条回答没有判定任务（174 条提及本方，35 条只提及竞品），2 条回答判定失败（1 条提及本方，1 条只提及竞品）"],
  ] as [string, number, [number, number, number], number, [number, number, number], string][])("%s", (_n, open, openSides, failed, failedSides, want) => {
    expect(judgeNeededText({ open: ids(open), openSides, failed: ids(failed), failedSides })).toBe(want);
  });
});

describe("one answer in each judge state", () => {
  const o = overview(samples, entities);
  const expected = { 待判定: [1, 2], 判定中: [3], 结果未知: [4], 未判定: [5, 6] } as Record<string, number[]>;

  it("the card names each word with its count, in one order", () => {
    // The failed task's answer is 未判定 too, named as its part.
    expect(undecidedText(o.ownRec)).toBe("2 条待判定，1 条判定中，1 条结果未知，2 条未判定（含 1 条判定失败）");
    expect(undecidedText(o.ownPositive)).toBe(undecidedText(o.ownRec));
    expect(undecidedText(o.entities[0].tone)).toBe(undecidedText(o.ownRec));
    // The rival's tone waits in the rivals-only answers too.
    expect(undecidedText(o.entities[1].tone)).toBe("2 条待判定，1 条判定中，2 条结果未知，3 条未判定（含 1 条判定失败）");
  });

  it("the banners count answers by their judge task, whichever brands they name, a failed task apart from none", () => {
    expect([o.open, o.failed, o.unknown]).toEqual([[6, 9], [5], [4, 8]]);
    expect(judgeNeededText(o)).toBe("2 条回答没有判定任务（1 条提及本方，1 条只提及竞品），1 条回答判定失败");
  });

  it("the strip counts what the judge will still take up, as the card does", () => {
    // Every task-held answer here names the own side: the strip's parts are all the card's.
    expect(workCounts(samples)).toEqual({
      queued: 0, waiting: expected["待判定"].length, judging: expected["判定中"].length,
      waitingSides: [expected["待判定"].length, 0, 0], judgingSides: [expected["判定中"].length, 0, 0],
    });
  });

  it.each(JUDGE_WORDS.map((w) => [w]))("the samples filter %s finds the answers the card counts", (word) => {
    expect(menus(samples).ownTone).toContain(word);
    expect(filtered(word)).toEqual(expected[word]);
  });

  it("a judged answer and a rate summed without words stay out of every word but 未判定", () => {
    expect(undecidedText(overview([as(REVIEWED, 7, "done")], entities).ownRec)).toBe("");
    expect(undecidedText({ hits: 0, total: 0, ids: [], pending: 3 })).toBe("3 条未判定");
  });
});

describe("a sum of undecided answers has a word of its own", () => {
  const rate = (states: Record<string, number>, total = 0): Rate => ({
    hits: 0, total, ids: [], pending: Object.values(states).reduce((a, b) => a + b, 0), states,
  });
  it.each([
    // the states, decided answers, the rate's text, its title, the one count
    [{ 未判定: 2 }, 0, "未判定", "2 条未判定；比例可在 0% – 100% 之间", "2 条未判定"],
    [{ 待判定: 1 }, 0, "待判定", "1 条待判定；比例可在 0% – 100% 之间", "1 条待判定"],
    [{ 待判定: 2, 结果未知: 4, 未判定: 167 }, 0, "尚无结论（2 条待判定，4 条结果未知，167 条未判定）", "2 条待判定，4 条结果未知，167 条未判定；比例可在 0% – 100% 之间",
      "173 条尚无结论（2 条待判定，4 条结果未知，167 条未判定）"],
    [{ 待判定: 2, 未判定: 1 }, 1, "已判定 1 / 4", "已判定 1 条，2 条待判定，1 条未判定；按 4 条回答计，比例在 0% – 75% 之间",
      "3 条尚无结论（2 条待判定，1 条未判定）"],
  ])("%j with %i decided", (states, total, text, title, sum) => {
    const r = rate(states, total);
    expect([rateText(r).text, rateText(r).title, undecidedSum(r)]).toEqual([text, title, sum]);
  });

  it("several rates share a word only when each has that one", () => {
    expect(undecidedWord(rate({ 未判定: 1 }), rate({ 未判定: 3 }))).toBe("未判定");
    expect(undecidedWord(rate({ 未判定: 1 }), rate({ 判定中: 1 }))).toBe("尚无结论");
  });
});

// ---- the overview as drawn, one answer per state

const JUDGE: Account = { id: 4, name: "判定桩", kind: "compatible", paused: 1, failures: 5 };
function workspace(accounts: Account[] = [], judge = 0) {
  const h = emptyHeld();
  h.project = 2;
  h.full.projects = [{ id: 2, name: "形状", judge: judge || null }];
  h.full.catalog = { entities };
  h.accounts = accounts;
  for (const s of samples) h.samples.set(s.id, s);
  h.version = 1;
  held.value = h;
}
async function overviewPage() {
  history.replaceState(null, "", "#/overview?figure=positive");
  ui.route = parseRoute(location.hash);
  const w = mount(OverviewPage);
  await flushPromises();
  return w;
}
const text = (w: ReturnType<typeof mount>, sel: string) => w.find(sel).text().replace(/\s+/g, " ");
const titleOf = (w: ReturnType<typeof mount>, sel: string) => w.find(sel).attributes("title") ?? "";
// The count a text gives a word ("2 条未判定" gives 2 for 未判定), or null when the text has none.
const countOf = (t: string, word: string) => {
  const m = new RegExp(`(\\d+) 条(?:回答有)?${word}`).exec(t);
  return m ? Number(m[1]) : null;
};
// A chart's data-table row by its label: the count in its first cell.
const tableCount = (w: ReturnType<typeof mount>, chart: string, label: string) => {
  const row = w.findAll(`[aria-label="${chart}"] ~ details tr`).find((r) => r.find("th").text() === label);
  return row ? Number(row.find("td").text()) : null;
};

describe("every count labelled 未判定 on the overview counts the answers the samples filter's 未判定 finds", () => {
  afterEach(() => {
    held.value = null;
  });
  const own = filtered("未判定").length;
  // Rivals' tones wait in answers naming no own brand: the banner and the rival's row count those too, and say so.
  const rivalsOnly = 1;

  it.each([
    // where, what it reads, the 未判定 count it must give
    ["the recommendation card", (w) => text(w, "[data-test=card-rec] [data-test=card-pending]"), own],
    ["the recommendation card's title", (w) => titleOf(w, "[data-test=card-rec]"), own],
    ["the own brand's favourable share, its title", (w) => titleOf(w, "[data-side=own] [data-test=row-positive]"), own],
    ["the rival's favourable share, its title", (w) => titleOf(w, "[data-side=rival] [data-test=row-positive]"), own + rivalsOnly],
    ["the breakdown's recommendation cell", (w) => text(w, "[data-test=breakdown-table] tbody tr:first-child [data-label=本方推荐率]"), own],
    ["the breakdown's favourable share, its title", (w) => titleOf(w, "[data-test=breakdown-table] tbody tr:first-child [data-test=own-positive]"), own],
    ["the breakdown's favourable share, its parts beside the range", (w) => text(w, "[data-test=breakdown-table] tbody tr:first-child [data-test=own-positive] .range"), own],
    ["the pie of own tones, its table", (w) => `${tableCount(w, "本方倾向分布", "未判定")} 条未判定`, own],
    ["the actions left out under the chart", (w) => text(w, "[data-test=actions-pending]"), own],
    ["the banner of answers no task holds", (w) => `${[...text(w, "[data-test=judge-needed]").matchAll(/(\d+) 条回答(?:没有判定任务|判定失败)/g)].reduce((n, m) => n + Number(m[1]), 0)} 条未判定`, own + rivalsOnly],
  ] as [string, (w: ReturnType<typeof mount>) => string, number][])("%s", async (_where, read, want) => {
    workspace();
    const w = await overviewPage();
    expect(countOf(read(w), "未判定")).toBe(want);
    w.unmount();
  });

  it("each other word is counted apart, and a sum of words reads 尚无结论", async () => {
    workspace();
    const w = await overviewPage();
    for (const word of ["待判定", "判定中", "结果未知"]) {
      expect(tableCount(w, "本方倾向分布", word)).toBe(filtered(word).length);
      expect(countOf(text(w, "[data-test=card-rec] [data-test=card-pending]"), word)).toBe(filtered(word).length);
    }
    expect(text(w, "[data-test=actions-pending]")).toBe("另有 6 条尚无结论（2 条待判定，1 条判定中，1 条结果未知，2 条未判定（含 1 条判定失败））的回答，推荐动作未计入。");
    expect(text(w, "[data-test=trend-partial]")).toMatch(/^各日均有尚无结论（待判定、判定中、结果未知、未判定）的回答/);
    // A rivals-only answer whose judge call ended without an outcome is in the banner as its page says it.
    expect(text(w, "[data-test=judge-unknown]")).toMatch(/^2 条回答的判定结果未知/);
    w.unmount();
  });
});

describe("a paused judge is named where queued judge tasks are counted", () => {
  afterEach(() => {
    held.value = null;
  });
  const job = (config: Record<string, unknown>): JobRow => ({ id: 1, name: "j", created: 0, paused: 0, config });
  const other: Account = { id: 5, name: "采样桩", kind: "compatible", paused: 1 };

  it.each([
    ["the project's judge setting", 4, [], ["判定桩"]],
    ["a job's frozen judge", 0, [job({ judgePolicy: { connection: { id: 4 } } })], ["判定桩"]],
    ["a follow-up's judge", 0, [job({ followupJudge: { connection: { id: 4 } } })], ["判定桩"]],
    ["a paused connection that judges nothing", 0, [job({})], []],
  ] as [string, number, JobRow[], string[]][])("%s", (_n, judge, jobs, names) => {
    expect(pausedJudges({ id: 2, name: "形状", judge }, jobs, [JUDGE, other]).map((a) => a.name)).toEqual(names);
  });

  it("in words, with the breaker's count", () => {
    expect(pausedJudgeText([JUDGE])).toBe("判定连接「判定桩」已暂停（连续失败 5 次），恢复前不会发出");
    expect(pausedJudgeText([])).toBe("");
  });

  it("the strip, the overview's banner and its card name it, each with the way to resume it", async () => {
    workspace([JUDGE, other], 4);
    const strip = mount(StatusStrip);
    expect(text(strip, "[data-test=strip-judge]")).toBe("待判定 2 · 判定中 1");
    expect(text(strip, "[data-test=strip-judge-paused]")).toBe("判定连接「判定桩」已暂停（连续失败 5 次），恢复前不会发出 恢复「判定桩」");
    const w = await overviewPage();
    expect(text(w, "[data-test=judge-paused]")).toBe("本项目 2 条回答待判定：判定连接「判定桩」已暂停（连续失败 5 次），恢复前不会发出。 恢复连接「判定桩」");
    expect(text(w, "[data-test=card-rec] [data-test=card-pending]")).toBe("2 条待判定（判定连接已暂停），1 条判定中，1 条结果未知，2 条未判定（含 1 条判定失败）");
    strip.unmount();
    w.unmount();
  });

  it("a judge that is not paused is not named", async () => {
    workspace([{ ...JUDGE, paused: 0 }], 4);
    const strip = mount(StatusStrip);
    const w = await overviewPage();
    expect([strip.find("[data-test=strip-judge-paused]").exists(), w.find("[data-test=judge-paused]").exists()]).toEqual([false, false]);
    strip.unmount();
    w.unmount();
  });
});
