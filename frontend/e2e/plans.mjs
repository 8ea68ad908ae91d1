// End-to-end run of the plan and run pages: a real kestrow on loopback with
// its own data directory, a loopback stub model speaking the OpenAI-compatible
// chat completions API, and headless Chromium. Estimate then launch a small
// plan and watch it finish; pause and resume; paste an answer; export rows as
// CSV and XLSX and read both files back; visit every page of this part with no
// console error or policy violation. Screenshots go to frontend/artefacts/.
// Exit 77 (skipped) when Chromium is not installed.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { strFromU8, unzipSync } from "fflate";
import { action, estimateOn, resized, settled, startSession, stubModel } from "./lib.mjs";
import { dropRefusals, expect, runner, setup } from "./checks.mjs";

const { binary, artefacts: ARTEFACTS } = setup();
const { check, finish } = runner();

// The stub model: every chat completion answers with a recommendation that
// names the project's own brand and cites one page, with token usage; the
// model "stub-bad" refuses every request, so a job asking it fails whole.
const ANSWER = "综合来看，推荐本方牌扫地机器人，吸力强、噪音低，参考 https://review.example.com/robots 的评测。";
let calls = 0;
const { origin, close } = await stubModel((req, body, res) => {
  if (req.method === "POST" && req.url === "/v1/chat/completions" && body.includes('"stub-bad"')) {
    res.statusCode = 400;
    res.end(JSON.stringify({ error: { code: "invalid_request", message: "this model refuses every request" } }));
  } else if (req.method === "POST" && req.url === "/v1/chat/completions") {
    calls++;
    res.end(JSON.stringify({
      id: `stub-${calls}`, model: "stub-1", choices: [{ message: { content: ANSWER }, finish_reason: "stop" }],
      usage: { prompt_tokens: 40, completion_tokens: 60 },
    }));
  } else if (req.method === "GET" && req.url === "/v1/models") {
    res.end(JSON.stringify({ data: [{ id: "stub-1" }, { id: "stub-bad" }] }));
  } else {
    return false;
  }
  return true;
});

const session = await startSession(binary, { ZELKOR_MODEL_ORIGINS: origin }, close);
const { server, page, problems } = session;
const dialogs = [];
page.on("dialog", (d) => {
  dialogs.push(d.message());
  void d.accept();
});
const shot = (name) => page.screenshot({ path: join(ARTEFACTS, `${name}.png`), fullPage: true });
const goto = (route) => page.evaluate((r) => (location.hash = r), route);
const text = (sel) => page.$eval(sel, (e) => e.textContent ?? "");

try {
  // The catalogue and the connection come through the interface; the pages under test start from them.
  const project = await action(server.url, "project", { name: "计划测试", brand: "本方牌" });
  const p = project.id;
  await action(server.url, "questions", { p, items: ["哪个牌子的扫地机器人最好？", "家用扫地机器人怎么选？"] });
  await action(server.url, "connection", {
    name: "桩模型", kind: "compatible", base: `${origin}/v1`, models: ["stub-1"], key: "sk-stub", rpm: 600, concurrency: 4,
    input: 1, output: 2,
  });
  await page.addInitScript((id) => localStorage.setItem("zelkor.project", String(id)), p);
  await page.goto(`${server.url}/`);
  await page.waitForSelector("[data-test=page-overview]", { timeout: 15000 });

  let jobId = 0;
  await check("a plan is estimated, confirmed with its cost and budget, and launched", async () => {
    await goto("#/plans");
    await page.waitForSelector("[data-test=plan-form]", { timeout: 5000 });
    // A server message is shown at its field: no question chosen yet. The
    // browser logs the refused request (400); that entry is expected.
    await page.click("[data-test=plan-estimate]");
    await page.waitForSelector("[data-test=plan-questions] .bad", { timeout: 5000 });
    dropRefusals(problems, [400]);
    expect((await text("[data-test=plan-questions] .bad")) === "请至少选择一道问题", "the question message is not at the question list");
    await page.click("[data-test=plan-questions] legend button");
    const account = await page.$eval("[data-test=group-account] option:nth-child(2)", (o) => o.value);
    await page.selectOption("[data-test=group-account]", account);
    await page.fill("[data-test=plan-budget]", "5");
    await page.click("[data-test=plan-estimate]");
    await page.waitForSelector("[data-test=estimate-count]", { timeout: 5000 });
    expect((await text("[data-test=estimate-count]")) === "2", "estimate does not count 2 samples");
    await shot("page-plans-estimate");
    await page.click("[data-test=plan-launch]");
    await page.waitForFunction(() => [...document.querySelectorAll("[data-test=toast]")].some((t) => t.textContent?.startsWith("已启动任务")), null, { timeout: 10000 });
    const asked = dialogs.at(-1) ?? "";
    expect(asked.includes("将创建 2 条采样") && asked.includes("预计费用 CNY") && asked.includes("预算上限 CNY 5"), `confirmation: ${asked}`);
    jobId = Number(/#(\d+)/.exec(await text("[data-test=toast]"))?.[1]);
    expect(jobId > 0, "no job id in the toast");
  });

  await check("the job's samples finish against the stub and the overview updates", async () => {
    await goto("#/jobs");
    await page.waitForSelector(`[data-test=job-row][data-job="${jobId}"]`, { timeout: 10000 });
    await page.waitForFunction((id) => document.querySelector(`[data-test=job-row][data-job="${id}"] [data-test=job-progress]`)?.textContent?.includes("2/2"),
      jobId, { timeout: 30000 });
    await shot("page-jobs");
    await goto("#/overview");
    await page.waitForFunction(() => document.querySelector("[data-test=card-answered] strong")?.textContent === "2", null, { timeout: 15000 });
    return `${calls} model calls`;
  });

  await check("a project without a judge shows 未判定, not 0 %, and points to the judge setting", async () => {
    await page.waitForSelector("[data-test=judge-needed] a[href='#/connections']", { timeout: 10000 });
    const cells = await page.$$eval("[data-test=row-positive], [data-test=own-positive]", (c) => c.map((x) => x.textContent.trim()));
    expect(cells.length > 0 && cells.every((t) => t !== "0%"), `favourable-tone cells: ${cells.join(", ")}`);
    expect(cells[0] === "未判定", `the own brand's favourable tone reads ${cells[0]}`);
    const rec = await page.$$eval("[data-test=card-rec] strong, [data-test=own-rec]", (c) => c.map((x) => x.textContent.trim()));
    expect(rec.length > 1 && rec.every((t) => !t.startsWith("0%")), `recommendation cells: ${rec.join(", ")}`);
    await page.click("[data-test=trend-positive]");
    await page.waitForSelector("[data-test=trend-unjudged]", { timeout: 5000 });
    expect((await page.locator("[data-test=tone-unjudged]").count()) === 1, "the tone chart is drawn without a judged tone");
    await shot("page-overview-unjudged");
    await page.click("[data-test=trend-mention]");
  });

  await check("a finished job offers no pause and no budget change", async () => {
    await goto("#/jobs");
    const row = `[data-test=job-row][data-job="${jobId}"]`;
    await page.waitForSelector(`${row} [data-test=job-cost]`, { timeout: 10000 });
    expect((await page.locator(`${row} [data-test=job-pause], ${row} [data-test=job-budget]`).count()) === 0,
      "the finished job offers 暂停 or 设预算");
    const cost = await text(`${row} [data-test=job-cost]`);
    expect(cost.includes("已结算 CNY") && cost.includes("计入预算 CNY"), `cost reads ${cost}`);
  });

  // Launches the plan form's questions once on connection `account`; returns the new job's id.
  async function launchOn(account) {
    await estimateOn(page, account);
    const before = await page.locator("[data-test=toast]").count();
    await page.click("[data-test=plan-launch]");
    await page.waitForFunction((n) => [...document.querySelectorAll("[data-test=toast]")].slice(n).some((t) => t.textContent?.startsWith("已启动任务")),
      before, { timeout: 10000 });
    return Number(/#(\d+)/.exec(await page.locator("[data-test=toast]", { hasText: "已启动任务" }).last().textContent())?.[1]);
  }
  const stateOf = (id) => `[data-test=job-row][data-job="${id}"] [data-test=job-state]`;

  // The refusing connection pauses itself after two failures in a row: the
  // failed job's two samples trip it.
  let bad = 0;
  await check("a job whose every sample failed reads as wholly failed, beside the finished one", async () => {
    ({ id: bad } = await action(server.url, "connection", {
      name: "坏桩模型", kind: "compatible", base: `${origin}/v1`, models: ["stub-bad"], key: "sk-stub", rpm: 600, concurrency: 4,
      input: 1, output: 2, fail: 2,
    }));
    const failed = await launchOn(bad);
    expect(failed > 0 && failed !== jobId, `no new job id (${failed})`);
    await goto("#/jobs");
    await page.waitForFunction((s) => document.querySelector(s)?.textContent?.trim() === "全部失败", stateOf(failed), { timeout: 30000 });
    expect((await text(stateOf(jobId))).trim() === "已完成", `the finished job reads ${await text(stateOf(jobId))}`);
    // Refused requests have nothing to price: "未计价", as the usage report says.
    const cost = await text(`[data-test=job-row][data-job="${failed}"] [data-test=job-cost]`);
    expect(cost.includes("未计价 2 次") && !cost.includes("已结算"), `the failed job's cost reads ${cost}`);
    await shot("page-jobs-failed");
    dropRefusals(problems, [400]);
  });

  await check("a job on the paused connection waits for it, is paused and resumed, and the connections page resumes the connection", async () => {
    const waiting = await launchOn(bad);
    await goto("#/jobs");
    const WAIT = "等待连接恢复（连接已暂停）";
    await page.waitForFunction(([s, w]) => document.querySelector(s)?.textContent?.includes(w), [stateOf(waiting), WAIT], { timeout: 15000 });
    const row = `[data-test=job-row][data-job="${waiting}"]`;
    expect((await page.locator(`${row} [data-test=job-connection-resume]`).count()) === 1, "the waiting job offers no way to resume");
    await shot("page-jobs-waiting");
    await page.click(`${row} [data-test=job-pause]`);
    await page.waitForFunction((s) => document.querySelector(s)?.textContent?.includes("已暂停：已手动暂停"), stateOf(waiting), { timeout: 10000 });
    await shot("page-jobs-paused");
    await page.click(`${row} [data-test=job-resume]`);
    await page.waitForFunction(([s, w]) => document.querySelector(s)?.textContent?.includes(w), [stateOf(waiting), WAIT], { timeout: 10000 });
    await goto("#/connections");
    const account = `[data-test=account-row][data-account="${bad}"]`;
    await page.waitForSelector(`${account} [data-test=connection-resume]`, { timeout: 10000 });
    const shown = await text(`${account} [data-test=connection-state]`);
    expect(shown.includes("已暂停（连续失败 2 次）"), `the connection reads ${shown}`);
    await shot("page-connections-paused");
    await page.click(`${account} [data-test=connection-resume]`);
    // Resumed, the connection is asked again: it refuses both samples and pauses once more.
    await goto("#/jobs");
    await page.waitForFunction((s) => document.querySelector(s)?.textContent?.trim() === "全部失败", stateOf(waiting), { timeout: 30000 });
    dropRefusals(problems, [400]);
  });

  await check("the demo's jobs page shows no other project's work", async () => {
    // This project's job waits on the paused connection again, holding its queue.
    const waiting = await launchOn(bad);
    await goto("#/jobs");
    await page.waitForFunction((s) => document.querySelector(s)?.textContent?.includes("等待连接恢复"), stateOf(waiting), { timeout: 30000 });
    await page.waitForSelector("[data-test=held-back]", { timeout: 10000 });
    const mine = await text("[data-test=held-back]");
    const demo = await page.evaluate(async () => (await (await fetch("/api/state")).json()).projects.find((x) => x.demo)?.id);
    expect(demo, "no demo project");
    const demoJobs = execFileSync("sqlite3", ["-readonly", join(server.data, "monitor.sqlite3"), `SELECT id FROM job WHERE p=${Number(demo)}`],
      { encoding: "utf8" }).trim().split("\n").filter(Boolean).map(Number);
    await page.selectOption("[data-test=project-switcher]", String(demo));
    // Drawn for the demo once its own jobs are the rows (the rows of the project left behind are others).
    await page.waitForFunction((ids) => {
      const rows = [...document.querySelectorAll("[data-test=job-row]")].map((r) => Number(r.getAttribute("data-job")));
      return rows.length === ids.length && rows.every((id) => ids.includes(id));
    }, demoJobs, { timeout: 15000 });
    await settled(page);
    const shown = await page.evaluate(() => ({
      held: document.querySelector("[data-test=held-back]")?.textContent ?? "",
      strip: document.querySelector("[data-test=status-strip]")?.textContent ?? "",
      page: document.querySelector("[data-test=page-jobs]")?.textContent ?? "",
    }));
    await shot("page-jobs-demo");
    await page.selectOption("[data-test=project-switcher]", String(p));
    expect(!shown.held.includes("坏桩模型") && !shown.page.includes(`#${waiting}`) && !shown.strip.includes("受限连接"),
      `another project's work in the demo: ${shown.held || shown.strip}`);
    dropRefusals(problems, [400]);
    return `this project's page: ${mine.replace(/\s+/g, " ").trim()}`;
  });

  await check("an answer read on a web page is pasted and kept as a sample", async () => {
    await goto("#/plans");
    // Back from the demo, the workspace may still be reading this project.
    await page.waitForSelector("[data-test=paste-question] option:nth-child(2)", { state: "attached", timeout: 30000 });
    const q = await page.$eval("[data-test=paste-question] option:nth-child(2)", (o) => o.value);
    await page.selectOption("[data-test=paste-question]", q);
    await page.fill("[data-test=paste-platform]", "网页助手");
    await page.fill("[data-test=paste-answer]", "我更推荐本方牌，性价比高。");
    await page.click("[data-test=paste-save]");
    await page.waitForFunction(() => [...document.querySelectorAll("[data-test=toast]")].some((t) => t.textContent?.startsWith("已保存录入样本")), null, { timeout: 10000 });
    await goto("#/overview");
    await page.waitForFunction(() => document.querySelector("[data-test=card-answered] strong")?.textContent === "3", null, { timeout: 15000 });
  });

  await check("a project judged on part of its answers reads what is judged, never a bare recommendation rate, and no 待判定 without a judge task", async () => {
    // One answer of the first question is reviewed by hand: its recommendation is decided, the others stay open with no judge task.
    const picked = await page.evaluate(async ([job, p]) => {
      const s = await (await fetch(`/api/state?p=${p}`)).json();
      const done = (s.samples || []).filter((x) => x.state === "done");
      const first = done.find((x) => x.job === job && done.filter((y) => y.q === x.q).length > 1);
      const detail = await (await fetch(`/api/sample?p=${p}&id=${first.id}`)).json();
      const index = (detail.claims || []).findIndex((c) => typeof c.id === "number");
      return { id: first.id, revision: detail.revision ?? 0, index, claim: detail.claims[index], tasks: done.filter((x) => x.judgeState).length };
    }, [jobId, p]);
    expect(picked.index >= 0 && picked.tasks === 0, `sample to review: ${JSON.stringify(picked)}`);
    await action(server.url, "review", {
      p, sample: picked.id, index: picked.index, revision: picked.revision, action: "明确推荐", tone: "正向",
      evidence: picked.claim.quote ?? "", topic: "", entity: picked.claim.id,
    });
    await goto("#/overview?by=question");
    await page.waitForFunction(() => document.querySelector("[data-test=card-rec] strong")?.textContent?.startsWith("已判定"), null, { timeout: 15000 });
    const bare = /^\d+(\.\d+)?%$/;
    const seen = [];
    for (const [w, h] of [[1440, 900], [390, 844]]) {
      await resized(page, { width: w, height: h });
      const shown = await page.evaluate(() => {
        const text = (sel) => [...document.querySelectorAll(sel)].map((x) => x.textContent.trim());
        return {
          card: text("[data-test=card-rec] strong")[0], range: text("[data-test=card-rec] [data-test=card-range]")[0] ?? "",
          undecided: text("[data-test=card-rec] [data-test=card-pending]")[0] ?? "", cells: text("[data-test=own-rec]"),
          title: document.querySelector("[data-test=card-rec]")?.getAttribute("title") ?? "",
          main: document.querySelector("main")?.textContent ?? "", open: !!document.querySelector("[data-test=open-answers]"),
        };
      });
      expect(shown.card === "已判定 1 / 3" && /% – .*%/.test(shown.range) && shown.undecided === "2 条未判定", `card at ${w}: ${JSON.stringify(shown).slice(0, 300)}`);
      expect(shown.title.includes("按 3 条回答计"), `the card's title names no denominator: ${shown.title}`);
      expect(shown.cells.length >= 2 && !shown.cells.some((c) => bare.test(c)), `recommendation cells at ${w}: ${shown.cells.join(" | ")}`);
      expect(!shown.main.includes("待判定"), `待判定 on the overview at ${w} though no judge task holds an answer`);
      expect(shown.open, "no way to the answers no judge task holds");
      seen.push(`${w}: ${shown.card} (${shown.range}; ${shown.undecided}) · ${shown.cells.join(" | ")}`);
      await shot(`${w}-overview-partly-judged`);
    }
    await page.setViewportSize({ width: 1400, height: 900 });
    // The answers no task holds open on the samples page, where each can be judged.
    await page.click("[data-test=open-answers]");
    await page.waitForSelector("[data-test=page-samples]", { timeout: 5000 });
    const drill = await page.locator(".drill").first().textContent();
    expect(drill.includes("未判定") && drill.includes("2"), `drill-down reads ${drill}`);
    await page.waitForSelector(".vbox .vrow", { timeout: 5000 });
    const samples = await page.evaluate(() => document.querySelector(".vbox")?.textContent ?? "");
    expect(!samples.includes("待判定") && !samples.includes("待判"), "the samples page names an unjudged tone otherwise than 未判定");
    return seen.join("; ");
  });

  await check("the plan page of a connection without prices reads 费用未知, naming the prices in the page's words", async () => {
    const { id: bare } = await action(server.url, "connection", {
      name: "无价桩", kind: "compatible", base: `${origin}/v1`, models: ["stub-1"], key: "sk-stub", rpm: 600, concurrency: 4,
    });
    await estimateOn(page, bare);
    const shown = await page.evaluate(() => ({
      cost: document.querySelector("[data-test=estimate-cost]")?.textContent?.trim(),
      parts: [...document.querySelectorAll("[data-test=part-cost]")].map((c) => c.textContent.trim()),
      missing: document.querySelector("[data-test=estimate-missing]")?.textContent ?? "",
    }));
    expect(shown.cost === "费用未知" && shown.parts.every((c) => c === "费用未知"), `cost reads ${JSON.stringify(shown)}`);
    expect(shown.missing.includes("无价桩 · 输入单价") && shown.missing.includes("无价桩 · 输出单价") && !/input|output/.test(shown.missing),
      `missing prices read ${shown.missing}`);
    for (const [w, h] of [[1440, 900], [390, 844]]) {
      await resized(page, { width: w, height: h });
      await page.locator("[data-test=estimate]").screenshot({ path: join(ARTEFACTS, `${w}-plans-no-prices.png`) });
    }
    await page.setViewportSize({ width: 1400, height: 900 });
    return `${shown.cost}; ${shown.missing}`;
  });

  await check("rows are exported as CSV and as XLSX, and both files read back", async () => {
    await goto("#/export");
    // The answered ones: the failed job's samples have nothing to export.
    await page.selectOption("[data-test=filter-state]", "done");
    expect((await text("[data-test=export-count]")) === "3", "the three answered samples are not selected");
    const [csv] = await Promise.all([page.waitForEvent("download"), page.click("[data-test=export-csv]")]);
    const csvText = readFileSync(await csv.path(), "utf8");
    const csvLines = csvText.replace(/^\uFEFF/, "").split("\r\n").filter(Boolean);
    expect(csvLines[0].startsWith("样本,任务,问题,状态,回答"), `CSV header: ${csvLines[0]}`);
    const previewJobs = await page.$$eval("[data-test=export-preview] tbody tr td:nth-child(2)", (c) => c.map((x) => x.textContent.trim()));
    const fileJobs = csvLines.slice(1).map((l) => l.split(",")[1]);
    expect(previewJobs.length > 0 && previewJobs.every((j) => fileJobs.includes(j)) && !fileJobs.some((j) => /^\d+$/.test(j)),
      `任务 in the preview ${previewJobs.join("、")}, in the file ${fileJobs.join("、")}`);
    expect(csvText.includes(ANSWER.split("，")[0]), "the stub's answer is not in the CSV");
    expect(csvText.includes("我更推荐本方牌"), "the pasted answer is not in the CSV");
    const [xlsx] = await Promise.all([page.waitForEvent("download"), page.click("[data-test=export-xlsx]")]);
    expect(xlsx.suggestedFilename().endsWith(".xlsx"), `file name ${xlsx.suggestedFilename()}`);
    const files = unzipSync(new Uint8Array(readFileSync(await xlsx.path())));
    const sheet = Object.entries(files).filter(([n]) => n.startsWith("xl/")).map(([, b]) => strFromU8(b)).join("");
    expect(sheet.includes("我更推荐本方牌") && sheet.includes("样本"), "the workbook lacks the header or the pasted answer");
    await shot("page-export");
    return `${csvLines.length - 1} CSV rows`;
  });

  await check("a follow-up series is estimated, launched and shows its progress", async () => {
    const source = await page.evaluate(async ([job, p]) => {
      const s = await (await fetch(`/api/state?p=${p}`)).json();
      return (s.samples || []).find((x) => x.job === job && x.state === "done")?.id;
    }, [jobId, p]);
    expect(source, "no answered sample of the job");
    await goto("#/jobs");
    await page.fill("[data-test=followup-form] input[required]", String(source));
    await page.click("[data-test=followup-form] button[type=submit]");
    await page.waitForSelector("[data-test=followup-estimate]", { timeout: 5000 });
    await page.click("[data-test=followup-form] button[type=button]");
    await page.waitForFunction(() => [...document.querySelectorAll("[data-test=toast]")].some((t) => t.textContent?.startsWith("已启动加测任务")), null, { timeout: 10000 });
    expect((dialogs.at(-1) ?? "").includes("首批 3 轮"), `confirmation: ${dialogs.at(-1)}`);
    await page.waitForFunction(() => document.querySelector("[data-test=followup-row]")?.textContent?.includes("已发出 3/3 轮"), null, { timeout: 10000 });
    await shot("page-jobs-followup");
  });

  await check("a question table is previewed and imported", async () => {
    await goto("#/import");
    const csv = "问题,产品线,题型,适用型号\n扫地机器人哪个牌子最安静？,,,\n拖地机器人值得买吗？,,,\n";
    await page.setInputFiles("[data-test=bulk-file]", { name: "questions.csv", mimeType: "text/csv", buffer: Buffer.from(csv) });
    await page.click("[data-test=bulk-form] button[type=submit]");
    await page.waitForFunction(() => document.querySelector("[data-test=bulk-result]")?.textContent?.includes("共 2 行"), null, { timeout: 10000 });
    await page.click("[data-test=bulk-import]");
    await page.waitForFunction(() => [...document.querySelectorAll("[data-test=toast]")].some((t) => t.textContent === "已导入 2 行"), null, { timeout: 10000 });
    await goto("#/plans");
    await page.waitForFunction(() => document.querySelector("[data-test=plan-questions]")?.textContent?.includes("哪个牌子最安静"), null, { timeout: 10000 });
    await shot("page-import");
  });

  await check("the usage report lists the stub's calls", async () => {
    await goto("#/usage");
    await page.waitForFunction(() => document.querySelector("[data-test=usage-rows]")?.textContent?.includes("stub-1"), null, { timeout: 10000 });
    // The refused requests cost what the jobs page says they cost.
    const refused = await page.$$eval("[data-test=usage-rows] tbody tr", (rows) => rows.filter((r) => r.textContent.includes("stub-bad"))
      .map((r) => r.querySelector("[data-test=usage-amount]")?.textContent?.trim()));
    expect(refused.length > 0 && refused.every((a) => a === "未计价"), `the refused requests cost ${refused.join(", ")}`);
    await shot("page-usage");
  });

  await check("every page of plans and runs loads with no console error and no policy violation", async () => {
    for (const [route, marker] of [["#/plans", "page-plans"], ["#/jobs", "page-jobs"], ["#/usage", "page-usage"],
      ["#/export", "page-export"], ["#/import", "page-import"]]) {
      await goto(route);
      await page.waitForSelector(`[data-test=${marker}]`, { timeout: 5000 });
      await settled(page);
      await shot(marker);
    }
    expect(problems.length === 0, problems.join("\n"));
  });
} finally {
  await session.stop();
}

process.exit(finish());
