// End-to-end run of the counts a new user reads first, on a project whose
// answers stand in every judge state, each state also on an answer naming
// only a rival: a judge connection that drops every call (five dropped
// calls pause it, two tasks wait behind it), two tasks sent, answers no
// task holds (one of them the answer of a job asked before the judge was
// set), and an answer reviewed before its dropped call. The status
// strip, the banners and the 本方推荐率 card give one number per judge
// word or name the part the card counts; the jobs page names the calls of
// unknown outcome among the unpriced ones and offers "失败样本" only on the
// job with a failed sample; the sample page lists the dropped call and says
// whose tone it shows; a feed's visit says why it left items out and shows
// the feed's own title. The e2e server program (kestrow with the watched
// feed served by this run's loopback stub), a loopback stub model and
// headless Chromium, at 1440 and 390 px; screenshots go to frontend/artefacts/.
// With --capture <file>, the payloads the unit tests read are written there.
// Exit 77 (skipped) when Chromium is not installed.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import http from "node:http";
import { join } from "node:path";
import { action, resized, settled, startSession, stubModel } from "./lib.mjs";
import { expect, runner, setup } from "./checks.mjs";

const { binary, artefacts } = setup();
const captureTo = process.argv.includes("--capture") ? process.argv[process.argv.indexOf("--capture") + 1] : "";

// The model service: "stub-1" answers, "bad-1" is refused, and every judge
// call (its prompt opens with its instruction) is dropped once read.
let judgeCalls = 0;
const { origin, close } = await stubModel((req, body, res) => {
  if (req.method === "POST" && req.url === "/v1/chat/completions" && body.includes("请逐个标注")) {
    judgeCalls++;
    req.socket.destroy();
    return true;
  }
  if (req.method === "POST" && req.url === "/v1/chat/completions" && body.includes("bad-1")) {
    res.statusCode = 400;
    res.end(JSON.stringify({ error: { message: "model not found", type: "invalid_request_error" } }));
    return true;
  }
  if (req.method === "POST" && req.url === "/v1/chat/completions") {
    res.end(JSON.stringify({ id: "stub-a", model: "stub-1", choices: [{ message: { content: "推荐青岚空气净化器。" }, finish_reason: "stop" }],
      usage: { prompt_tokens: 40, completion_tokens: 20 } }));
    return true;
  }
  if (req.method !== "GET" || req.url !== "/v1/models") return false;
  res.end(JSON.stringify({ data: [{ id: "stub-1" }, { id: "bad-1" }] }));
  return true;
});

// The watched feed: a channel title, two readable items, one whose title its
// reading cannot read (bytes that are no UTF-8 in a UTF-8 feed) and one without a title.
const FEED = Buffer.concat([
  Buffer.from(`<?xml version="1.0" encoding="utf-8"?><rss version="2.0"><channel><title>青岚行业快讯</title>
<item><title>青岚发布新款净化器</title><link>http://feeds.example/a/1</link><description>新品发布会在北京举行，欢迎参加。</description></item>
<item><title>远山滤网降价</title><link>http://feeds.example/a/2</link><description>远山宣布滤网降价。</description></item>
<item><title>`), Buffer.from([0xff, 0xfe, 0xfd]), Buffer.from(`</title><description>无法读取的条目</description></item>
<item><link>http://feeds.example/a/4</link><description>没有标题的条目</description></item>
</channel></rss>`),
]);
const feedServer = http.createServer((req, res) => {
  res.writeHead(200, { "Content-Type": "application/rss+xml" });
  res.end(FEED);
});
await new Promise((r) => feedServer.listen(0, "127.0.0.1", r));

const session = await startSession(binary, { ZELKOR_MODEL_ORIGINS: origin, ZELKOR_E2E_PAGES: `feeds.example:80=${feedServer.address().port}` },
  () => { close(); feedServer.close(); });
const { server, page, problems } = session;
page.on("dialog", (d) => d.accept());
const shot = (name) => page.screenshot({ path: join(artefacts, `${name}.png`), fullPage: true });
const { check, finish } = runner(async (name) => shot(`firstscreen-failed-${name.slice(0, 24).replace(/\W+/g, "-")}`));
const goto = (route) => page.evaluate((r) => (location.hash = r), route);
const text = (sel) => page.$eval(sel, (e) => (e.textContent ?? "").replace(/\s+/g, " ").trim());
const get = async (path) => (await fetch(`${server.url}${path}`, { headers: { "X-ZELKOR": "1" } })).json();
const sql = (input) => execFileSync("sqlite3", [join(server.data, "monitor.sqlite3")], { input: `.timeout 20000\n${input}`, encoding: "utf8" });
const SIZES = [[1440, 900], [390, 844]];
/**
 * Screenshots of the window with `selector` at its top, at both widths, then
 * back to the wide window; `inline`, when given, is brought into view
 * sideways too (a cell of a table that scrolls on a phone).
 */
async function partAtBothWidths(name, selector, inline = "") {
  for (const [w, h] of SIZES) {
    await resized(page, { width: w, height: h });
    await page.$eval(selector, (e) => e.scrollIntoView({ block: "start" }));
    if (inline) await page.$eval(inline, (e) => e.scrollIntoView({ block: "nearest", inline: "center" }));
    await page.screenshot({ path: join(artefacts, `firstscreen-${w}-${name}.png`) });
  }
  await resized(page, { width: 1440, height: 900 });
}

try {
  const { id: p } = await action(server.url, "project", { name: "首屏计数", brand: "青岚" });
  await action(server.url, "entity", { p, name: "远山", kind: "brand", side: "rival", aliases: [], exclusions: [] });
  await action(server.url, "questions", { p, items: ["哪款空气净化器值得买？"] });
  const s0 = await get(`/api/state?p=${p}`);
  const q = (s0.full?.catalog ?? s0.catalog).questions[0].id;
  const { id: sampler } = await action(server.url, "connection", {
    name: "采样桩", kind: "compatible", base: `${origin}/v1`, models: ["stub-1", "bad-1"], key: "sk-stub", rpm: 600, concurrency: 4, input: 1, output: 2,
  });
  // Two jobs asked before any judge is set: one answered, one refused by the service.
  const plan = (model, token) => action(server.url, "launch", {
    p, questions: [q], rounds: 1, gap: 0, token, groups: [{ account: sampler, models: [model], mode: "fixed", net: "off", think: "default" }],
  });
  const { id: goodJob } = await plan("stub-1", "good");
  const { id: badJob } = await plan("bad-1", "bad");
  for (let k = 0; k < 60; k++) {
    const open = (await get(`/api/state?p=${p}`)).samples.filter((s) => s.state === "queued" || s.state === "running");
    if (!open.length) break;
    await new Promise((r) => setTimeout(r, 500));
  }
  const { id: dropping } = await action(server.url, "connection", {
    name: "掉线判定", kind: "compatible", base: `${origin}/v1`, models: ["stub-1"], key: "sk-stub", rpm: 600, concurrency: 4, input: 1, output: 2,
  });
  await action(server.url, "judge_config", { p, account: dropping, model: "stub-1" });
  // Answers by the state they will stand in; "R" names only the rival.
  const ANSWERS = {
    U1: "青岚和远山都可以。", U2: "推荐青岚。", UR: "远山的滤网便宜。", X: "青岚更安静，远山更便宜。", U3: "首选青岚。",
    Q1: "青岚值得买。", QR: "远山值得买。", S1: "青岚不错。", SR: "远山不错。", N1: "青岚可以考虑。", NR: "远山可以考虑。",
  };
  const id = {};
  for (const [k, answer] of Object.entries(ANSWERS)) {
    id[k] = (await action(server.url, "paste", { p, q, answer, outcome: "", token: `a-${k}`, platform: "网页助手", model: "", allow_duplicate: true })).id;
  }
  // X: its own brand reviewed by hand (favourable) before its judge call is dropped.
  {
    const detail = await get(`/api/sample?p=${p}&id=${id.X}`);
    const index = detail.claims.findIndex((c) => c.quote === "青岚");
    await action(server.url, "review", {
      p, sample: id.X, index, revision: detail.revision ?? 0, action: "明确推荐", tone: "正向", evidence: "青岚更安静", topic: "", entity: detail.claims[index].id,
    });
  }
  // Five judge calls, each dropped: the fifth pauses the judge.
  const refusals = [];
  for (const k of ["U1", "U2", "UR", "X", "U3"]) await action(server.url, "judge", { p, sample: id[k] }).catch((e) => refusals.push(e.message));
  // Two tasks queued behind the paused judge, two sent; N1 and NR have none.
  sql(`INSERT INTO judge_task(sample,state,due,judge) VALUES(${id.Q1},'queued',0,${dropping}),(${id.QR},'queued',0,${dropping}),
(${id.S1},'sent',0,${dropping}),(${id.SR},'sent',0,${dropping});`);
  const { id: site } = await action(server.url, "site", { p, url: "http://feeds.example/feed.xml", type: "feed", owner: "我方", target: false, subdomains: false, period: 0 });

  await page.addInitScript((project) => localStorage.setItem("zelkor.project", String(project)), p);
  await page.goto(`${server.url}/`);
  await page.waitForSelector("[data-test=page-overview]", { timeout: 15000 });
  await page.waitForSelector("[data-test=judge-paused]", { timeout: 15000 });
  // Every figure below is read once every sample is held (no mark of a reading still under way) and drawn.
  await page.waitForFunction(() => !document.querySelector("[data-test=load-progress], [data-test=provisional]"), null, { timeout: 30000 });
  await settled(page);

  await check("five dropped judge calls, the judge paused, two failed jobs' worth of setup", async () => {
    expect(judgeCalls === 5 && refusals.length === 5, `${judgeCalls} judge calls, refusals: ${refusals.join(" | ")}`);
    const states = (await get(`/api/state?p=${p}`)).samples.filter((s) => s.job === goodJob || s.job === badJob).map((s) => s.state).sort();
    expect(JSON.stringify(states) === JSON.stringify(["done", "failed"]), `the plans' samples: ${states.join(", ")}`);
  });

  await check("every count beside a judge word on the first screen agrees with the card or names the part the card counts", async () => {
    const card = await text("[data-test=card-rec] [data-test=card-pending]");
    expect(card === "1 条待判定（判定连接已暂停），1 条判定中，3 条结果未知，2 条未判定", `card: ${card}`);
    const needed = await text("[data-test=judge-needed]");
    expect(needed.startsWith("3 条回答没有判定任务（2 条提及本方，1 条只提及竞品），其推荐或倾向未判定"), `needed: ${needed}`);
    const unknown = await text("[data-test=judge-unknown]");
    expect(unknown.startsWith("5 条回答的判定结果未知（3 条提及本方，1 条只提及竞品，1 条本方已判定）"), `unknown: ${unknown}`);
    const paused = await text("[data-test=judge-paused]");
    expect(paused.startsWith("本项目 2 条回答待判定（1 条提及本方，1 条只提及竞品）：判定连接「掉线判定」已暂停"), `paused: ${paused}`);
    const strip = await text("[data-test=strip-judge]");
    expect(strip === "待判定 2（1 条提及本方，1 条只提及竞品） · 判定中 2（1 条提及本方，1 条只提及竞品）", `strip: ${strip}`);
    // The sum of undecided states has its own word, with its parts beside it.
    const main = await text("main");
    expect(!main.includes("待定"), "the sum still reads 待定");
    await partAtBothWidths("strip", "[data-test=status-strip]");
    await partAtBothWidths("banners-and-card", "[data-test=period]");
    await goto("#/samples");
    await page.waitForSelector("[data-test=filter-tone]", { timeout: 5000 });
    const counts = {};
    for (const word of ["待判定", "判定中", "结果未知", "未判定"]) {
      await page.selectOption("[data-test=filter-tone]", word);
      await settled(page);
      counts[word] = Number((await text("[data-test=sample-count]")).replace(/\D/g, ""));
    }
    expect(JSON.stringify(counts) === JSON.stringify({ 待判定: 1, 判定中: 1, 结果未知: 3, 未判定: 2 }), `filter ${JSON.stringify(counts)}`);
    await page.selectOption("[data-test=filter-tone]", "");
    await goto("#/overview");
    await page.waitForSelector("[data-test=card-rec]", { timeout: 5000 });
    return `card ${card}; strip ${strip}; filter ${JSON.stringify(counts)}`;
  });

  await check("on a phone the cards come before the banners in the page itself: Tab leaves the filters for a card", async () => {
    // The order is read once the page has heard that the window is a phone's and drawn itself for it.
    await resized(page, { width: 390, height: 844 });
    await page.waitForSelector("[data-test=judge-needed]", { timeout: 5000 });
    const order = await page.evaluate(() => {
      const page = document.querySelector("[data-test=page-overview]");
      const controls = [...document.querySelectorAll("[data-test=period] button, [data-test=period] input, [data-test=period] select")];
      controls[controls.length - 1].focus();
      // Where the banners stand among the page's own children, and the cards.
      const children = [...page.children];
      const at = (sel) => children.indexOf(page.querySelector(`:scope > ${sel}`));
      return { cards: at(".cards"), banner: at("[data-test=judge-needed]") };
    });
    await page.keyboard.press("Tab");
    const focused = await page.evaluate(() => {
      const e = document.activeElement;
      return e?.closest(".cards") ? e.getAttribute("data-test") : `${e?.tagName} ${e?.textContent?.trim().slice(0, 20)}`;
    });
    await resized(page, { width: 1440, height: 900 });
    expect(focused === "card-answered", `Tab after the period controls reaches ${focused}`);
    expect(order.cards >= 0 && order.cards < order.banner, `the page's order: ${JSON.stringify(order)}`);
    return `Tab reaches ${focused}`;
  });

  await check("a rate with nothing decided names the sum's parts beside it", async () => {
    await page.click("[data-test=trend-positive]");
    await settled(page);
    const row = await text("[data-side=rival] [data-test=row-positive]");
    expect(row.startsWith("尚无结论（") && row.includes("条待判定") && row.includes("条结果未知"), `the rival's favourable share: ${row}`);
    await partAtBothWidths("brand-table", "[data-test=entity-table]");
    return row;
  });

  await check("the jobs page names the unpriced calls of unknown outcome, and offers 失败样本 only on the failed job", async () => {
    await goto("#/jobs");
    await page.waitForSelector("[data-test=job-row]", { timeout: 5000 });
    const rows = await page.$$eval("[data-test=job-row]", (trs) => trs.map((tr) => ({
      job: Number(tr.getAttribute("data-job")),
      failed: !!tr.querySelector("[data-test=job-failed]"),
      unpriced: tr.querySelector("[data-test=job-unpriced]")?.textContent?.replace(/\s+/g, " ").trim() ?? "",
    })));
    const of = (job) => rows.find((r) => r.job === job);
    expect(of(badJob)?.failed && !of(goodJob)?.failed, `failed buttons: ${JSON.stringify(rows)}`);
    expect(rows.filter((r) => r.failed).length === 1, `failed buttons: ${JSON.stringify(rows)}`);
    const jobOf = async (sample) => (await get(`/api/state?p=${p}`)).samples.find((s) => s.id === sample).job;
    const dropped = of(await jobOf(id.U1));
    expect(dropped?.unpriced === "未计价 1 次（其中 1 次结果未知，可能已计费）", `the dropped call's job: ${JSON.stringify(dropped)}`);
    await partAtBothWidths("jobs", "[data-test=jobs]");
    await partAtBothWidths("jobs-dropped-call", `[data-job="${dropped.job}"]`);
    await partAtBothWidths("jobs-failed", `[data-job="${badJob}"]`);
    await page.click(`[data-job="${badJob}"] [data-test=job-failed]`);
    await page.waitForSelector(`[data-job="${badJob}"] + tr .chip`, { timeout: 5000 });
    return `${dropped.unpriced}; 失败样本 on job ${badJob} only`;
  });

  await check("the sample's record lists the dropped call, and a tone from before it says so", async () => {
    await goto(`#/sample/${id.U1}`);
    await page.waitForSelector("[data-test=audit] [data-test=record-row]", { timeout: 10000 });
    const only = await page.$$eval("[data-test=audit] [data-test=record-row] td:nth-child(2)", (tds) => tds.map((t) => t.textContent.trim()));
    expect(JSON.stringify(only) === JSON.stringify(["模型判定 · 结果未知，可能已计费"]), `record of a dropped call: ${JSON.stringify(only)}`);
    await partAtBothWidths("dropped-call-record", "[data-test=cost]");
    await goto(`#/sample/${id.X}`);
    await page.waitForSelector("[data-test=own-tone-earlier]", { timeout: 10000 });
    const tone = await text("[data-test=own-tone]");
    expect(tone === "本方倾向 正向（此前复核的结果；最近一次模型判定结果未知）", `tone: ${tone}`);
    const record = await page.$$eval("[data-test=audit] [data-test=record-row] td:nth-child(2)", (tds) => tds.map((t) => t.textContent.trim()));
    expect(record.length === 2 && record[1] === "模型判定 · 结果未知，可能已计费", `record: ${JSON.stringify(record)}`);
    await partAtBothWidths("earlier-tone", "[data-test=page-sample]");
    await partAtBothWidths("earlier-tone-record", "[data-test=cost]");
    return `${tone}; ${record.join(" / ")}`;
  });

  await check("a feed's visit says why it left items out and shows the feed's title", async () => {
    await goto("#/watch");
    const row = page.locator("[data-test=sites] tbody tr", { hasText: "feeds.example/feed.xml" });
    await row.waitFor({ timeout: 10000 });
    await row.locator("[data-test=check]").click();
    await page.waitForFunction(() => document.querySelector("[data-test=last-visit]")?.textContent?.includes("建立基线"), null, { timeout: 15000 });
    await row.getByRole("button", { name: /访问记录/ }).click();
    await page.waitForSelector("[data-test=visit]", { timeout: 5000 });
    const omitted = await text("[data-test=visit-omitted]");
    const title = await text("[data-test=visit-title]");
    expect(omitted === "略去 2 条：1 条无法读取，1 条没有标题", `omitted: ${omitted}`);
    expect(title === "青岚行业快讯", `title: ${title}`);
    await partAtBothWidths("feed-visit", "[data-test=visits]", "[data-test=visit-omitted]");
    await partAtBothWidths("feed-visit-title", "[data-test=visits]", "[data-test=visit-title]");
    return `${title}; ${omitted}`;
  });

  if (captureTo) {
    // What the unit tests read: the state as the browser gets it, the pages of two samples, the job rows.
    const state = await get(`/api/state?p=${p}`);
    for (const k of ["contentChanges", "telemetry", "release", "probes", "catalogHistory", "editions", "schedules"]) { delete state[k]; delete state.full?.[k]; }
    const samples = Object.fromEntries(await Promise.all(["U1", "X"].map(async (k) => [k, await get(`/api/sample?p=${p}&id=${id[k]}`)])));
    writeFileSync(captureTo, `${JSON.stringify({ p, ids: id, jobs: { good: goodJob, bad: badJob }, site, state, samples }, null, 1)}\n`);
  }

  await check("no console error or policy violation during the run", async () => {
    expect(problems.length === 0, problems.join("\n"));
  });
} finally {
  await session.stop();
}

process.exit(finish());
