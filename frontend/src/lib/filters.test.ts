import { describe, expect, it } from "vitest";
import { dayOf, filterFromQuery, filterSamples, filterToQuery, idsFromText, idsToText, menus, menusOfHeld, namesOf, type SampleFilter } from "./filters";
import type { Payload } from "./types";
import { listForm, project } from "./stateStream";

// Local noon of a day, so the day never depends on the test machine's zone.
const noon = (day: string) => new Date(`${day}T12:00:00`).getTime() / 1000;

const samples: Payload[] = [
  { id: 1, job: 1, q: 10, channel: "api", model: "m1", state: "done", outcome: "answer", ownTone: "正向", at: noon("2026-03-01"), question: "哪款 Robot 好" },
  { id: 2, job: 1, q: 11, channel: "web", model: "m2", state: "failed", outcome: "unknown", at: null, due: noon("2026-03-02"), question: "推荐什么" },
  { id: 3, job: 2, q: 10, channel: "api", model: "m1", state: "done", outcome: "refusal", ownTone: "负向", at: noon("2026-03-03"), question: "哪款 robot 好" },
  { id: 4, job: 2, q: 12, channel: "api", model: "m2", state: "queued", at: null, question: "无时间" },
];

describe("sample filters", () => {
  const cases: [string, SampleFilter, number[]][] = [
    ["no filter: newest first, samples without time last", {}, [3, 2, 1, 4]],
    ["job", { job: 2 }, [3, 4]],
    ["question", { q: 10 }, [3, 1]],
    ["channel", { channel: "web" }, [2]],
    ["model", { model: "m1" }, [3, 1]],
    ["state", { state: "done" }, [3, 1]],
    ["outcome", { outcome: "refusal" }, [3]],
    ["tone", { tone: "正向" }, [1]],
    ["question text, any case", { text: "ROBOT" }, [3, 1]],
    ["period uses the planned time when unanswered", { from: "2026-03-02", to: "2026-03-02" }, [2]],
    ["open-ended period", { from: "2026-03-02" }, [3, 2]],
    ["period drops samples without any time", { to: "2026-12-31" }, [3, 2, 1]],
    ["combined", { job: 1, channel: "api" }, [1]],
  ];
  it.each(cases)("%s", (_n, f, ids) => {
    expect(filterSamples(samples, f).map((s) => s.id)).toEqual(ids);
  });

  it("days are local calendar days", () => {
    expect(dayOf(noon("2026-01-31"))).toBe("2026-01-31");
  });

  it("an undecided own tone is filtered and listed by what its judge task is doing", () => {
    const undecided: Payload[] = [
      { id: 5, job: 1, q: 10, state: "done", ownTone: "待判", judgeState: "queued", at: noon("2026-03-05") },
      { id: 6, job: 1, q: 10, state: "done", ownTone: "待判", judgeState: "sent", at: noon("2026-03-06") },
      { id: 7, job: 1, q: 10, state: "done", ownTone: "待判", at: noon("2026-03-07") },
      { id: 8, job: 1, q: 10, state: "done", ownTone: "待判", judgeState: "uncertain", at: noon("2026-03-08") },
      { id: 9, job: 1, q: 10, state: "done", ownTone: "待判", judgeState: "done", at: noon("2026-03-09") },
      { id: 10, job: 1, q: 10, state: "done", ownTone: "正向", judgeState: "queued", at: noon("2026-03-10") },
    ];
    expect(menus(undecided).ownTone).toEqual(["判定中", "待判定", "未判定", "正向", "结果未知"].sort());
    const cases: [string, number[]][] = [["待判定", [5]], ["判定中", [6]], ["未判定", [9, 7]], ["结果未知", [8]], ["正向", [10]], ["待判", []]];
    for (const [tone, ids] of cases) expect(filterSamples(undecided, { tone }).map((s) => s.id), tone).toEqual(ids);
  });

  it("menus list each value once, sorted, leaving out missing ones", () => {
    expect(menus(samples)).toEqual({
      channel: ["api", "web"], model: ["m1", "m2"], state: ["done", "failed", "queued"],
      outcome: ["answer", "refusal", "unknown"], ownTone: ["正向", "负向"],
    });
  });

  it("menus of a held state are read again whenever its samples change, and only then", () => {
    const h = { samples: new Map(samples.map((s) => [s.id, s])), samplesVersion: 1 };
    const first = menusOfHeld(h);
    expect(menusOfHeld(h)).toBe(first);
    const steps: [string, () => void, string[]][] = [
      ["a sample added", () => { h.samples.set(99, { id: 99, job: 1, q: 1, state: "done", channel: "app" }); h.samplesVersion++; }, ["api", "app", "web"]],
      ["the samples replaced", () => { h.samples = new Map([[1, { id: 1, job: 1, q: 1, state: "done", channel: "web" }]]); }, ["web"]],
      ["another state", () => Object.assign(h, { samples: new Map(samples.map((s) => [s.id, s])) }), ["api", "web"]],
    ];
    for (const [what, change, channels] of steps) {
      change();
      expect(menusOfHeld(h).channel, what).toEqual(channels);
    }
    expect(menusOfHeld({ samples: new Map<number, Payload>([[1, { id: 1, job: 1, q: 1, state: "done", channel: "web" }]]), samplesVersion: 1 }).channel).toEqual(["web"]);
  });
});

describe("search over what the payload says of the answer", () => {
  // Claims are [entity, action, tone, choices, topic, …]; links are the cited pages.
  const answered: Payload[] = [
    { id: 1, job: 1, q: 1, state: "done", at: 1, question: "推荐哪款", entities: [[7, "明确推荐", "正向", [], "续航"]] },
    { id: 2, job: 1, q: 1, state: "done", at: 2, question: "推荐哪款", links: [{ url: "https://Review.example.com/a", domain: "review.example.com", title: "年度评测" }] },
    { id: 3, job: 1, q: 1, state: "done", at: 3, question: "推荐哪款", position: { firstBrand: "x:远川", displayNames: { "x:远川": "远川" } } as Payload["position"] },
    { id: 4, job: 1, q: 1, state: "done", at: 4, question: "哪款续航好" },
  ];
  const names = new Map([[7, "星河X1"]]);
  // Searched in the form the page holds, which keeps less than the payload.
  const held = answered.map((p) => listForm(project(p)));
  it.each([
    ["an entity a claim is about, by its catalogue name", "星河x1", [1]],
    ["the question, not a claim's topic, which the page does not hold", "续航", [4]],
    ["a cited domain", "REVIEW.EXAMPLE", [2]],
    ["a name outside the catalogue", "远川", [3]],
    ["nothing", "无此词", []],
  ])("%s", (_n, text, ids) => {
    expect(filterSamples(held, { text }, names).map((s) => s.id)).toEqual(ids);
  });

  it("finds entity names only with the catalogue at hand", () => {
    expect(filterSamples(held, { text: "星河" }).map((s) => s.id)).toEqual([]);
  });
});

describe("the filter in the address", () => {
  const known = { job: new Set([1, 2]), state: new Set(["done", "failed"]), channel: new Set(["api"]) };
  it.each<[string, Record<string, string>, SampleFilter]>([
    ["every field read back", { from: "2026-03-01", to: "2026-03-31", job: "2", state: "done", text: "robot", model: "m1" },
      { from: "2026-03-01", to: "2026-03-31", job: 2, state: "done", text: "robot", model: "m1" }],
    ["values not held are dropped", { job: "9", state: "bogus", channel: "web" }, {}],
    ["malformed numbers and days are dropped", { job: "2x", q: "-1", from: "2026-02-30", to: "20260301" }, {}],
    ["a huge id is no id", { job: "1".repeat(40) }, {}],
    ["markup is kept as plain text for the search", { text: "<img src=x onerror=alert(1)>" }, { text: "<img src=x onerror=alert(1)>" }],
    ["overlong texts are dropped", { text: "a".repeat(201) }, {}],
    ["unknown keys are ignored", { sort: "id", __proto__: "x", constructor: "y" }, {}],
  ])("%s", (_n, query, want) => {
    expect(filterFromQuery(query, known)).toEqual(want);
  });

  it("reads only the keys a short filter bar shows", () => {
    expect(filterFromQuery({ job: "1", state: "done" }, known, ["job"])).toEqual({ job: 1 });
  });

  it("writes what it reads", () => {
    const f: SampleFilter = { job: 1, state: "done", text: "a&b=c", from: "2026-01-02", channel: "" };
    expect(filterFromQuery(filterToQuery(f), known)).toEqual({ job: 1, state: "done", text: "a&b=c", from: "2026-01-02" });
  });
});

describe("drill-down ids in the address", () => {
  it("folds runs and reads them back sorted, once each", () => {
    const text = idsToText([5, 1, 2, 3, 9, 10, 3]);
    expect(text).toBe("1-3,5,9-10");
    expect(idsFromText(text)).toEqual([1, 2, 3, 5, 9, 10]);
  });

  it.each(["", "1,", "a", "3-1", "0", "1-2-3", "1;2", "1-300000"])("refuses %j", (text) => {
    expect(idsFromText(text)).toBeNull();
  });
});

describe("search as the figures count", () => {
  // A brand, its model spelt in full-width letters as the catalogue gives it, and a rival.
  const catalog = { entities: [
    { id: 1, kind: "brand", side: "own", name: "Kona" },
    { id: 2, kind: "model", side: "own", name: "ＱＸ５", parent: 1 },
    { id: 3, kind: "brand", side: "rival", name: "ＫＯＮＡ Outdoor" },
    { id: 4, kind: "brand", side: "rival", name: "远山" },
    { id: 5, kind: "model", side: "rival", name: "远山 S1", brands: [4] },
  ] };
  const names = namesOf(catalog);
  const answered: Payload[] = [
    { id: 1, job: 1, q: 1, state: "done", at: 1, question: "推荐哪款", entities: [[1, "明确推荐", "正向", [], ""]] },
    // Only the model named: the brand's mention with models counts it.
    { id: 2, job: 1, q: 1, state: "done", at: 2, question: "推荐哪款", entities: [[2, "明确推荐", "正向", [], ""]] },
    // The own brand's payload figures say it is named, with no claim held.
    { id: 3, job: 1, q: 1, state: "done", at: 3, question: "推荐哪款", byBrand: { 1: { mention: false, modelMention: true } } },
    { id: 4, job: 1, q: 1, state: "done", at: 4, question: "推荐哪款", entities: [[3, "无推荐", "中性", [], ""]] },
    { id: 5, job: 1, q: 1, state: "done", at: 5, question: "ｑｘ５ 值得买吗" },
    { id: 6, job: 1, q: 1, state: "done", at: 6, question: "推荐哪款", entities: [[5, "无推荐", "中性", [], ""]] },
    { id: 7, job: 1, q: 1, state: "done", at: 7, question: "推荐哪款", position: { firstBrand: "e:4" } as Payload["position"] },
    // Not named: figures that say no, and figures of a rival, which its claims decide.
    { id: 8, job: 1, q: 1, state: "done", at: 8, question: "推荐哪款", byBrand: { 1: { mention: false, modelMention: false } } },
    { id: 9, job: 1, q: 1, state: "done", at: 9, question: "推荐哪款", byBrand: { 4: { mention: true, modelMention: true } } },
  ];
  it.each([
    ["the catalogue's own full-width spelling", "ＫＯＮＡ", [1, 2, 3, 4]],
    ["the same name in ASCII, any case", "KONA", [1, 2, 3, 4]],
    ["lower case", "kona", [1, 2, 3, 4]],
    ["a full-width model, in the claims and in the question", "ＱＸ５", [2, 5]],
    ["the model in ASCII", "qx5", [2, 5]],
    ["a brand finds the answers naming only its models, and its first choice", "远山", [6, 7]],
    ["a model does not find its brand's answers", "远山 s1", [6]],
    ["a word outside every name", "Outdoors", []],
  ])("%s", (_n, text, ids) => {
    expect(filterSamples(answered, { text }, names).map((s) => s.id).sort()).toEqual(ids);
  });
});
