// The plan form shows each server message at the field it is about, and the
// estimate display adds up what the server priced per connection group.
import { describe, expect, it } from "vitest";
import { blankPlan, costLine, costText, countedText, spentText, estimateRows, missingPrices, fieldOf, followupMissing, followupProgress, groupChoices, jobCost, jobFinished, jobProgress, jobState, launchQuestion, planRequest, priceWord, summarise, type ModelCatalog, type PlanResult } from "./plans";

describe("server messages of a plan go to their field", () => {
  it.each([
    ["请至少选择一道问题", "questions"],
    ["选项不属于当前项目", "questions"],
    ["数值应在 1 至 9007199254740991 之间", "questions"],
    ["已发布问题集中的问题已固定，更换选题请另存为新版本", "edition"],
    ["一批采样的最后一轮须在下个周期开始前", "repeat"],
    ["数值应在 0 至 365 之间", "repeat"],
    ["数值应在 1 至 100 之间", "rounds"],
    ["数值应在 0 至 525600 之间", "gap"],
    ["数值应在 0 至 4102444800 之间", "start"],
    ["请添加至少一个平台", "groups"],
    ["同一个连接请在一组内配置其版本", "groups"],
    ["固定模式请选择一个版本，多版本请选择逐版或跨轮", "groups"],
    ["qwen3:8b · 模型版本未登记在此接口中", "groups"],
    ["单批任务上限 20,000 条，请缩小题量或拆分任务", "groups"],
    ["预算需为非负金额", "budget"],
    ["使用预算上限前，请补齐所选连接的估算单价", "budget"],
    ["使用预算上限前，请补齐判定连接的估算单价", "budget"],
    ["文本长度应在 200 字以内", "name"],
    // Ambiguous or project-wide messages stay at the form.
    ["数字格式无效", "form"],
    ["演示项目为只读，请创建自己的监控项目", "form"],
    ["记录不存在或不属于当前项目", "form"],
  ])("%s → %s", (message, field) => {
    expect(fieldOf(message)).toBe(field);
  });
});

describe("the plan request", () => {
  it("sends questions without an edition, an edition without questions, and only the settings given", () => {
    const f = blankPlan();
    f.questions = [3, 5];
    f.groups[0] = { account: 7, models: ["m1"], mode: "fixed", net: "off", think: "default" };
    expect(planRequest(2, f)).toEqual({
      p: 2, questions: [3, 5], groups: [{ account: 7, models: ["m1"], mode: "fixed", net: "off", think: "default" }], rounds: 1, gap: 0,
    });
    f.edition = 9;
    f.budget = " 12.5 ";
    f.repeat_days = 7;
    f.env.region = " 上海 ";
    const d = planRequest(2, f);
    expect([d.edition, d.questions, d.budget, d.repeat_days, d.env]).toEqual([9, undefined, "12.5", 7, { region: "上海" }]);
  });
});

describe("estimate display", () => {
  const result: PlanResult = {
    judgePolicy: { connection: { id: 1 } }, judgeCost: { maxCalls: 6, costLow: 0, costHigh: 0.6, unknown: ["output"] },
    repeatSeconds: 7 * 86400, edition: null, budget: 1, count: 6, unique: 3,
    parts: [
      { account: "甲", models: { a: 3 }, tokensLow: 100, tokensHigh: 1000, costLow: 0.1, costHigh: 0.5, unknown: [] },
      { account: "乙", models: { b: 3 }, tokensLow: 50, tokensHigh: 500, costLow: 0, costHigh: 0, unknown: ["input", "output"] },
    ],
    rounds: 2, judge: true,
  };

  it("adds the groups and the judge, and names every missing price with its connection", () => {
    const s = summarise(result);
    expect(s).toMatchObject({ count: 6, unique: 3, rounds: 2, tokensLow: 150, tokensHigh: 1500, judgeCalls: 6, budget: 1, repeatDays: 7 });
    expect(s.costLow).toBeCloseTo(0.1);
    expect(s.costHigh).toBeCloseTo(1.1);
    expect(s.missing).toEqual(["乙 · 输入单价", "乙 · 输出单价", "判定 · 输出单价"]);
    expect(s.overBudget).toBe(true);
  });

  it.each([
    ["no judge and no cap", { count: 2, unique: 2, rounds: 1, parts: [{ costLow: 0.2, costHigh: 0.2 }], budget: 0, judgeCost: null },
      ["将创建 2 条采样（2 道问题 × 1 轮）。", "预计费用 CNY 0.2。", "未设置预算上限。"]],
    ["a cap and unknown prices", { count: 4, unique: 2, rounds: 2, parts: [{ account: "甲", costLow: 1, costHigh: 2, unknown: ["input"] }], budget: 5 },
      ["预计费用：至少 CNY 1（未设置估算单价：甲 · 输入单价）。", "预算上限 CNY 5，达到后任务自动暂停。"]],
    ["no price at all", { count: 1, unique: 1, rounds: 1, parts: [{ account: "桩（本机）", costLow: 0, costHigh: 0, unknown: ["input", "output"] }] },
      ["\n费用未知（未设置估算单价：桩（本机） · 输入单价、桩（本机） · 输出单价）。"]],
    ["a hostile reply", { count: "x", parts: "y", judgeCost: 5 }, ["将创建 0 条采样（0 道问题 × 0 轮）。"]],
  ])("the launch confirmation: %s", (_n, r, lines) => {
    const q = launchQuestion(summarise(r as never));
    for (const l of lines) expect(q).toContain(l);
  });
});

describe("an estimate's rows and its total", () => {
  const part = (account: string, costLow: number, costHigh: number, unknown: string[] = []) =>
    ({ account, models: { m: 2 }, tokensLow: 10, tokensHigh: 90, costLow, costHigh, unknown });
  const judged = { count: 4, unique: 2, rounds: 2, parts: [part("甲", 0.1, 0.4), part("乙", 0.2, 0.5)], judgeCost: { maxCalls: 4, costLow: 0.05, costHigh: 0.3 } };

  it("a judge row joins the parts, and the rows add up to the total", () => {
    const rows = estimateRows(judged, "裁判 · j1");
    expect(rows.map((r) => [r.account, r.models])).toEqual([["甲", "m × 2"], ["乙", "m × 2"], ["判定（裁判 · j1）", "判定至多 4 次"]]);
    const s = summarise(judged);
    expect(rows.reduce((a, r) => a + r.costLow, 0)).toBeCloseTo(s.costLow);
    expect(rows.reduce((a, r) => a + r.costHigh, 0)).toBeCloseTo(s.costHigh);
    expect(estimateRows({ ...judged, judgeCost: null }, "").map((r) => r.account)).toEqual(["甲", "乙"]);
  });

  it.each([
    ["priced", 0.1, 0.4, false, "费用 CNY 0.1 – 0.4"],
    ["partly priced", 0.1, 0.1, true, "费用 至少 CNY 0.1"],
    ["not priced at all: named once", 0, 0, true, "费用未知"],
  ])("the cost line, %s", (_n, low, high, unknown, want) => {
    expect(costLine(low, high, unknown)).toBe(want);
  });

  it("an unpriced judge makes its row and the total unknown", () => {
    const r = { ...judged, judgeCost: { maxCalls: 4, costLow: 0, costHigh: 0, unknown: ["output"] } };
    expect(costText(estimateRows(r, "").at(-1)!.costLow, 0, estimateRows(r, "").at(-1)!.unknown)).toBe("费用未知");
    expect(missingPrices(summarise(r).missing)).toBe("未设置估算单价：判定 · 输出单价");
  });
});

describe("an estimate's cost, as the server prices it", () => {
  // Parts as the estimate reply gives them: the priced range, and the price names it lacked.
  const part = (account: string, costLow: number, costHigh: number, unknown: string[]) =>
    ({ account, models: { m: 2 }, tokensLow: 10, tokensHigh: 90, costLow, costHigh, unknown, different: false });
  it.each([
    ["no price", [part("本机", 0, 0, ["input", "output"])], "费用未知", ["本机 · 输入单价", "本机 · 输出单价"]],
    ["some prices", [part("甲", 0.2, 0.9, []), part("乙", 0, 0, ["output", "search"])], "至少 CNY 0.2", ["乙 · 输出单价", "乙 · 搜索单价"]],
    ["only the output price missing", [part("甲", 0.05, 0.05, ["output"])], "至少 CNY 0.05", ["甲 · 输出单价"]],
    ["every price", [part("甲", 0.2, 0.9, []), part("乙", 0.1, 0.1, [])], "CNY 0.3 – 1", []],
  ])("%s", (_n, parts, cost, missing) => {
    const s = summarise({ count: 2, unique: 1, rounds: 2, parts, judgeCost: null });
    expect(costText(s.costLow, s.costHigh, s.missing.length > 0)).toBe(cost);
    expect(s.missing).toEqual(missing);
  });

  it("names a follow-up's missing prices under their part", () => {
    expect(["采样/input", "判定/reasoning", "odd"].map(priceWord)).toEqual(["采样 · 输入单价", "判定 · 推理单价", "odd"]);
  });

  it.each<[string, string[], string, string[]]>([
    ["a sampling price under the connection, as the plan page names it", ["采样/input", "判定/output"], "无价桩", ["无价桩 · 输入单价", "判定 · 输出单价"]],
    ["the part's name while the connection is not known", ["采样/input"], "", ["采样 · 输入单价"]],
  ])("names a follow-up's missing price once: %s", (_n, keys, account, words) => {
    expect(followupMissing(keys, account)).toEqual(words);
    const plan = summarise({ count: 1, unique: 1, rounds: 1, parts: [part("无价桩", 0, 0, ["input"])], judgeCost: null });
    if (account) expect(plan.missing[0]).toBe(words[0]);
  });
});

describe("job and follow-up progress", () => {
  it("counts each job's samples by state", () => {
    const p = jobProgress([
      { id: 1, job: 1, q: 1, state: "done" }, { id: 2, job: 1, q: 1, state: "queued" }, { id: 3, job: 1, q: 1, state: "failed" },
      { id: 4, job: 2, q: 1, state: "running" }, { id: 5, job: 1, q: 1, state: "no_answer" },
    ]);
    expect(p.get(1)).toEqual({ total: 4, finished: 3, done: 1, failed: 1, uncertain: 0, noAnswer: 1, open: 1, retryable: 1, accounts: [] });
    expect(p.get(2)).toMatchObject({ total: 1, open: 1, finished: 0 });
  });

  it.each([
    // states of the job's samples, paused, shown state
    [["done", "done"], false, "已完成"],
    [["done", "no_answer"], false, "已完成"],
    [["failed", "failed"], false, "全部失败"],
    [["failed", "uncertain"], false, "全部失败"],
    [["done", "failed"], false, "部分失败"],
    [["done", "queued"], false, "运行中"],
    [["done", "running"], true, "已暂停"],
    [["done", "done"], true, "已完成"],
    [[], false, "等待样本"],
  ])("a job whose samples are %j (paused %s) shows %s", (states, paused, label) => {
    const p = jobProgress(states.map((state, i) => ({ id: i + 1, job: 7, q: 1, state })));
    expect(jobState(paused, p.get(7)).label).toBe(label);
  });

  it.each([
    // open samples' connections, paused connections, job paused, shown state
    [[3, 3], [3], false, "等待连接恢复（连接已暂停）"],
    [[3, 4], [3], false, "运行中"],
    [[3], [], false, "运行中"],
    // The job's own pause is what the user set: it says so first.
    [[3], [3], true, "已暂停"],
  ])("open samples on connections %j with %j paused (job paused %s) show %s", (on, paused, jobPaused, label) => {
    const p = jobProgress([{ id: 1, job: 7, q: 1, state: "done", account: 9 },
      ...on.map((account, i) => ({ id: i + 2, job: 7, q: 1, state: i ? "running" : "queued", account }))]);
    expect(p.get(7)!.accounts).toEqual([...new Set(on)]);
    expect(jobState(jobPaused, p.get(7), new Set(paused)).label).toBe(label);
  });

  it.each([
    ["open samples", { total: 2, open: 1 }, {}, false],
    ["every sample ended", { total: 2, open: 0 }, {}, true],
    ["an automatic follow-up still running", { total: 2, open: 0 }, { followup: { automatic: true, status: "running" } }, false],
    ["no sample held yet", { total: 0, open: 0 }, {}, false],
  ])("a job with %s is finished: %s", (_n, progress, job, finished) => {
    expect(jobFinished({ id: 1, name: "", created: 0, paused: 0, ...job }, { finished: 0, done: 0, failed: 0, uncertain: 0, noAnswer: 0, accounts: [], ...progress }))
      .toBe(finished);
  });

  it("a refused request reads 未计价 as on the usage page, while the budget still counts its reservation", () => {
    const c = jobCost({ id: 1, name: "", created: 0, paused: 0, billing: {
      requests: 3, amount: 0.0042, unknownCharges: 1,
      charges: [{ currency: "CNY", basis: "custom", amount: 0.002 }, { currency: "USD", basis: "provider", amount: 0.01 }],
    } });
    expect(c).toEqual({ settled: ["CNY 0.002", "USD 0.01（平台回执）"], unpriced: 1, uncertain: 0, counted: "CNY 0.0042", reserve: "" });
  });

  it.each([
    ["settled only", { amount: 2.8512 }, false, "计入预算 CNY 2.8512"],
    ["requests still running", { amount: 2.8578 }, true, "计入预算 CNY 2.8578（含进行中请求的预留）"],
    ["a reserve kept for calls of unknown outcome", { amount: 2.8578, unknownCharges: 2, uncertainCharges: 2, uncertainReserve: 0.0066 }, false,
      "计入预算 CNY 2.8578（含为 2 次结果未知的调用保留的 CNY 0.0066）"],
    ["both", { amount: 3, unknownCharges: 3, uncertainCharges: 1, uncertainReserve: 0.5 }, true,
      "计入预算 CNY 3（含进行中请求的预留；含为 1 次结果未知的调用保留的 CNY 0.5）"],
  ])("what the budget counts names what is only reserved: %s", (_n, billing, running, want) => {
    const c = jobCost({ id: 1, name: "", created: 0, paused: 0, billing: { requests: 5, ...billing } });
    expect(countedText(c, running)).toBe(want);
  });

  it("the one-line cost of a job names the reserve after its unknown calls", () => {
    const j = { id: 1, name: "", created: 0, paused: 0, billing: {
      requests: 6, amount: 2.8578, unknownCharges: 2, uncertainCharges: 2, uncertainReserve: 0.0066,
      charges: [{ currency: "CNY", basis: "custom", amount: 2.8512 }],
    } };
    expect(spentText(j)).toBe("已结算 CNY 2.8512，未计价 2 次（其中 2 次结果未知，可能已计费），计入预算 CNY 2.8578（含为 2 次结果未知的调用保留的 CNY 0.0066）");
  });

  it("reads a series' interval in percent and its next checkpoint", () => {
    const f = followupProgress({
      issued: 10, maximum: 40, automatic: true, checkpoints: [10, 20, 40], tolerance: 15,
      observation: { hits: 4, n: 10, lower: 0.1216, upper: 0.7376 },
    });
    expect(f).toMatchObject({ issued: 10, maximum: 40, share: 0.25, hits: 4, n: 10, lower: 12.2, upper: 73.8, halfWidth: 30.8, tolerance: 15, next: 20 });
    expect(followupProgress({ issued: 3, maximum: 3, automatic: false, observation: {} })).toMatchObject({ lower: null, next: null, share: 1 });
  });
});

describe("groupChoices", () => {
  const catalog: ModelCatalog = {
    channels: {
      baidu: { models: [{ id: "ernie-5.1", modes: ["off", "auto", "force"], thinking: { off: ["default", "on", "off"], auto: ["default"], force: ["default"] } }] },
      tencent: { models: [{ id: "hy3", modes: ["off", "auto"], thinking: { off: ["default", "on", "off"], auto: ["default", "on", "off"] } }] },
      qwen: {
        models: [
          { id: "qwen-plus", modes: ["off", "auto", "force"], thinking: { off: ["default", "on", "off"], auto: ["default", "on", "off"], force: ["default", "on", "off"] } },
          { id: "qwen-vl-max", modes: ["off"], thinking: { off: ["default", "on", "off"] } },
          { id: "qwen-max", modes: ["off", "auto", "force"], thinking: { off: ["default"], auto: ["default"], force: ["default"] } },
        ],
      },
    },
  };
  it.each([
    ["tencent", ["hy3"], "off", ["off", "auto"], ["default", "on", "off"]],
    ["baidu", ["ernie-5.1"], "auto", ["off", "auto", "force"], ["default"]],
    ["baidu", ["ernie-5.1"], "off", ["off", "auto", "force"], ["default", "on", "off"]],
    // Several versions in one group: only what every one of them offers.
    ["qwen", ["qwen-plus", "qwen-vl-max"], "off", ["off"], ["default", "on", "off"]],
    ["qwen", ["qwen-plus", "qwen-max"], "auto", ["off", "auto", "force"], ["default"]],
    // A version the catalogue does not list leaves the choice to the server.
    ["qwen", ["qwen-custom"], "force", ["off", "auto", "force"], ["default", "on", "off"]],
    ["compatible", ["m"], "off", ["off"], ["default"]],
    ["ollama", ["m"], "off", ["off"], ["default", "on", "off"]],
  ])("%s %j with %s", (kind, models, net, nets, thinks) => {
    expect(groupChoices(catalog, kind as string, models as string[], net as string)).toEqual({ nets, thinks });
  });
});
