// The pages read the payloads in the form the stream hands them over: cut to
// the held keys for the copy, cut again for the page, numbered by the worker
// and put back by the page. These tables feed whole payloads, as the server
// writes them, through that same path, so a key the reduction drops shows as
// a wrong figure here.
import { describe, expect, it } from "vitest";
import { breakdown } from "./breakdown";
import { averagePosition, rateText, UNJUDGED, undecidedText } from "./metrics";
import { firstChoice } from "./sampleTable";
import { listForm, project, SharedValues, ValueNumbers } from "./stateStream";
import type { Entity, Payload } from "./types";

const entities: Entity[] = [
  { id: 1, kind: "brand", side: "own", name: "青岚" },
  { id: 2, kind: "brand", side: "rival", name: "远山" },
  { id: 3, kind: "model", side: "own", name: "青岚 Air 5", parent: 1 },
];
const names = new Map(entities.map((e) => [e.id, e.name]));

/** The compact position view of the server's payload: all 13 keys, in its order. */
function position(p: { brandOK?: boolean; brands?: string[]; firstBrand?: string | null; firstModel?: string | null; displayNames?: Record<string, string> }) {
  const brands = p.brands ?? [];
  return {
    version: 1, status: brands.length ? "ordered" : "none", brandOK: p.brandOK ?? brands.length > 0, modelOK: false,
    brands: (p.brandOK ?? true) ? brands : [], models: [], items: brands, preference: p.firstBrand || p.firstModel ? "yes" : "none",
    firstBrand: p.firstBrand ?? null, firstModel: p.firstModel ?? null, scope: "", revision: 0, displayNames: p.displayNames ?? {},
  };
}

/** A whole answered payload, with keys the pages never read around the ones they do. */
function payload(id: number, question: string, p: Record<string, unknown>): Record<string, unknown> {
  return {
    id, job: 1, q: question.length, account: 1, platform: "p", model: "m", round: 1, due: 0, state: "done", at: 1760000000 + id,
    actual: "m", known: 1, error: "", channel: "api", purpose: "baseline", judgement: {}, companyMention: false, scoped: {},
    modelMention: false, modelRec: null, brandRec: null, mention: false, rec: false, rival: null, cite: null, needs: false,
    ownTone: "未提及", toneByEntity: {}, toneCatalog: [[1, 3]], negative: false, entities: [], links: [],
    position: position({}), byBrand: { 1: { mention: false, modelMention: false } }, pinned: false, net: "未知", think: "未知",
    policy: "", lines: [], targets: [], tag: "", question, applicable: [1, 2, 3], pageObjects: [], ...p,
  };
}

/** The payloads as the page holds them after the worker's batch and the page's decoding. */
function held(all: Record<string, unknown>[]): Payload[] {
  const copy = all.map((p) => project(structuredClone(p)));
  const out = copy.map(listForm);
  const numbers = new ValueNumbers();
  const refs = out.map((p) => numbers.encode(p));
  const sent = structuredClone({ batch: out, refs, values: numbers.take() });
  const values = new SharedValues();
  values.add(sent.values);
  return sent.batch.map((p, i) => values.decode(p, sent.refs[i]));
}

describe("per question, from the held payloads: the own brand's average place in the brand rankings", () => {
  const ranked = (id: number, q: string, brands: string[], more: Record<string, unknown> = {}) =>
    payload(id, q, { mention: brands.includes("e:1"), position: position({ brands, firstBrand: brands[0] }), ...more });
  const samples = held([
    ranked(1, "哪款扫地机器人好", ["e:2", "e:1"]),
    ranked(2, "哪款扫地机器人好", ["e:1", "e:2"]),
    ranked(3, "哪款扫地机器人好", ["x:曜石", "e:2", "e:1"], { position: position({ brands: ["x:曜石", "e:2", "e:1"], firstBrand: "x:曜石", displayNames: { "x:曜石": "曜石" } }) }),
    // Named only through its model: the ranking places the brand all the same.
    ranked(4, "预算两千买什么", ["e:2", "e:1"], { mention: false, modelMention: true }),
    ranked(5, "预算两千买什么", ["e:2"]),
    // A list that is no brand ranking says nothing of places.
    payload(6, "预算两千买什么", { position: position({ brandOK: false, brands: ["e:1", "e:2"], firstBrand: "e:1" }) }),
    payload(7, "有什么推荐", { position: position({ brandOK: false, brands: ["e:1"] }) }),
  ]);
  const rows = breakdown(samples, entities, "question");

  it.each([
    // question, answered, average place, answers whose ranking names the own brand
    ["哪款扫地机器人好", 3, 2, [1, 2, 3]],
    ["预算两千买什么", 3, 2, [4]],
    ["有什么推荐", 1, null, []],
  ] as const)("%s", (question, answered, average, ids) => {
    const g = rows.find((r) => r.key === question)!;
    expect(g.figures.answered).toBe(answered);
    expect(averagePosition(g.figures.ownListPosition)).toBe(average);
    expect(g.figures.ownListPosition.ids).toEqual(ids);
  });
});

describe("first choices, from the held payloads, as the answers write them", () => {
  it.each([
    ["an uncatalogued brand and model", { firstBrand: "x:曜石", firstModel: "x:曜石 s9", displayNames: { "x:曜石": "曜石", "x:曜石 s9": "曜石 S9", "x:别的": "别的" } }, "曜石 · 曜石 S9"],
    ["an uncatalogued model alone", { firstModel: "x:coral breeze 2", displayNames: { "x:coral breeze 2": "Coral Breeze 2" } }, "Coral Breeze 2"],
    ["a catalogued brand and model, by the catalogue's names", { firstBrand: "e:1", firstModel: "e:3" }, "青岚 · 青岚 Air 5"],
    ["no first choice", {}, ""],
  ])("%s", (_name, first, shown) => {
    const [s] = held([payload(1, "哪款好", { position: position({ brands: ["e:1"], ...first }) })]);
    expect(firstChoice(s, names)).toBe(shown);
  });

  it("keeps no display name but the first choice's", () => {
    const [s] = held([payload(1, "哪款好", { position: position({ brands: ["x:a", "x:b"], firstBrand: "x:a", displayNames: { "x:a": "A", "x:b": "B" } }) })]);
    expect(s.position?.displayNames).toEqual({ "x:a": "A" });
  });
});

describe("the own recommendation rate, from the held payloads, where recommendations wait for a judge", () => {
  // rec: true recommended, false not (judged, or the own side not named), null undecided;
  // judgeState: the sample's judge task, if it has one.
  const answer = (id: number, q: string, rec: boolean | null, named: boolean, judgeState?: string) =>
    payload(id, q, { rec, mention: named, byBrand: { 1: { mention: named, modelMention: false } }, ...(judgeState ? { judgeState } : {}) });
  const samples = held([
    // No judge: the answers naming the own brand are undecided and no task holds them.
    answer(1, "没有判定", null, true), answer(2, "没有判定", null, true), answer(3, "没有判定", false, false),
    // One judged, one queued for the judge, one whose judge task failed.
    answer(4, "部分判定", true, true, "done"), answer(5, "部分判定", null, true, "queued"), answer(6, "部分判定", false, false),
    answer(11, "部分判定", null, true, "failed"),
    answer(7, "全部判定", true, true, "done"), answer(8, "全部判定", false, true, "done"),
    answer(9, "未提及本方", false, false), answer(10, "未提及本方", false, false),
  ]);
  const rows = breakdown(samples, entities, "question");

  it.each([
    // question, the cell, the range the undecided answers leave, a plain percentage, what is undecided,
    // the undecided answers no task holds, and those whose task failed
    ["没有判定", UNJUDGED, "", false, "2 条未判定", [1, 2], []],
    ["部分判定", "已判定 1 / 3", "25% – 75%", false, "1 条待判定，1 条未判定（含 1 条判定失败）", [], [11]],
    ["全部判定", "50%", "", true, "", [], []],
    ["未提及本方", "0%", "", true, "", [], []],
  ])("%s", (question, cell, range, plain, undecided, open, failed) => {
    const g = rows.find((r) => r.key === question)!;
    const t = rateText(g.figures.ownRec);
    expect([t.text, t.range, t.partial]).toEqual([cell, range, !plain]);
    expect(undecidedText(g.figures.ownRec)).toBe(undecided);
    expect([g.figures.open, g.figures.failed]).toEqual([open, failed]);
  });

  it("names the denominator in the title", () => {
    const title = (q: string) => rateText(rows.find((r) => r.key === q)!.figures.ownRec).title;
    expect(title("部分判定")).toBe("已判定 1 条，1 条待判定，1 条未判定（含 1 条判定失败）；按 4 条回答计，比例在 25% – 75% 之间");
    expect(title("全部判定")).toBe("1 / 2 条回答");
    expect(title("没有判定")).toBe("2 条未判定；比例可在 0% – 66.7% 之间");
  });
});

describe("brand rows, from the held payloads: no brand is mentioned less often than it is chosen first", () => {
  const samples = held([
    // The own brand named only through its catalogued model, and chosen first by it.
    payload(1, "哪款好", { modelMention: true, entities: [[3, "提及", "正向", [], "", "词表", ""]], byBrand: { 1: { mention: false, modelMention: true } }, position: position({ brands: ["e:1"], firstBrand: "e:1", firstModel: "e:3" }) }),
    payload(2, "哪款好", { modelMention: true, entities: [[3, "提及", "正向", [], "", "词表", ""]], byBrand: { 1: { mention: false, modelMention: true } }, position: position({ brands: ["e:1", "e:2"], firstBrand: "e:2" }) }),
    // A rival chosen first by the answer's text though no claim names it.
    payload(3, "哪款好", { position: position({ brands: ["e:2"], firstBrand: "e:2" }) }),
    payload(4, "哪款好", {}),
  ]);
  const o = breakdown(samples, entities, "question")[0].figures;

  it.each([
    // brand, answers mentioning it, answers choosing it first
    [1, [1, 2], [1]],
    [2, [2, 3], [2, 3]],
  ])("brand %i", (brand, mention, first) => {
    const e = o.entities.find((x) => x.entity === brand)!;
    expect(e.mention.ids).toEqual(mention);
    expect(e.first.ids).toEqual(first);
    expect(e.mention.hits).toBeGreaterThanOrEqual(e.first.hits);
  });
});
