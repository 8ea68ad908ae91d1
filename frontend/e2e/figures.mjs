// End-to-end run of the figures that must count what the page says they
// count: a rival cited only by its address is no mention, a day judged in
// part reads what is judged on the trend, a sample that no judge task holds
// says 未判定, and an estimate with a judge lists the judge as a row that adds
// up with the others. A second project holds answers in each judge state,
// names written in full-width letters, a footnoted answer and one asked of a
// connection without prices, for a follow-up: every count of judge states
// reads the same, a trend judged only in part says so, search finds what the
// brand figures count, and a missing price is named once. A real kestrow on
// loopback with its own data directory, a loopback stub model origin (only
// the unpriced connection's one sample calls it) and headless Chromium. A
// third project's judge connection drops every call: five dropped calls
// leave five answers 结果未知 (one naming only a rival), a call of unknown
// outcome on the usage page, and a judge that paused itself with two tasks
// queued behind it.
// Screenshots at 1440 and 390 px go to frontend/artefacts/.
// Exit 77 (skipped) when Chromium is not installed.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { action, estimateOn, resized, settled, startSession, stubModel, unshaded } from "./lib.mjs";
import { expect, runner, setup } from "./checks.mjs";

const { binary, artefacts } = setup();

// The connections' service: it lists its model, answers a question with an
// answer naming the second project's brand, and drops every judge call
// (the judge's prompt opens with its instruction) once it has read it.
let judgeCalls = 0;
const { origin, close } = await stubModel((req, body, res) => {
  if (req.method === "POST" && req.url === "/v1/chat/completions" && body.includes("请逐个标注")) {
    judgeCalls++;
    req.socket.destroy();
    return true;
  }
  if (req.method === "POST" && req.url === "/v1/chat/completions") {
    res.end(JSON.stringify({ id: "stub-a", model: "stub-1", choices: [{ message: { content: "推荐 ＫＯＮＡ 扫地机器人。" }, finish_reason: "stop" }],
      usage: { prompt_tokens: 40, completion_tokens: 20 } }));
    return true;
  }
  if (req.method !== "GET" || req.url !== "/v1/models") return false;
  res.end(JSON.stringify({ data: [{ id: "stub-1" }] }));
  return true;
});

const session = await startSession(binary, { ZELKOR_MODEL_ORIGINS: origin }, close);
const { server, page, problems } = session;
page.on("dialog", (d) => d.accept());
const { check, finish } = runner(async (name) => shot(`figures-failed-${name.slice(0, 24).replace(/\W+/g, "-")}`));
const shot = (name) => page.screenshot({ path: join(artefacts, `${name}.png`), fullPage: true });
const goto = (route) => page.evaluate((r) => (location.hash = r), route);
const text = (sel) => page.$eval(sel, (e) => (e.textContent ?? "").replace(/\s+/g, " ").trim());
const get = async (path) => (await fetch(`${server.url}${path}`, { headers: { "X-ZELKOR": "1" } })).json();
const SIZES = [[1440, 900], [390, 844]];
/** A screenshot of the window with `selector` at its top, at both widths: the part of a long page a check is about. */
async function partAtBothWidths(name, selector) {
  for (const [w, h] of SIZES) {
    await resized(page, { width: w, height: h });
    await page.$eval(selector, (e) => e.scrollIntoView({ block: "start" }));
    await page.screenshot({ path: join(artefacts, `figures-${w}-${name}.png`) });
  }
  await resized(page, { width: 1440, height: 900 });
}
/** Screenshots of the current view at both widths, then back to the wide window. */
async function bothWidths(name, before = async () => {}) {
  for (const [w, h] of SIZES) {
    await resized(page, { width: w, height: h });
    await before(w);
    await shot(`figures-${w}-${name}`);
  }
  await resized(page, { width: 1440, height: 900 });
}

// Four answers naming the own brand and 远山, each citing Nordvind's site by a
// link whose text is "来源1" and once more by a bare address: Nordvind is cited,
// never named where the reader reads.
const ANSWERS = [1, 2, 3, 4].map((n) =>
  `第 ${n} 次回答：推荐星河扫地机器人，远山也可以考虑。参考 [来源1](https://www.nordvind.example.com/post/${n})，另见 https://nordvind.example.com/review/${n}`);

try {
  const { id: p } = await action(server.url, "project", { name: "图表测试", brand: "星河" });
  await action(server.url, "entity", { p, name: "远山", kind: "brand", side: "rival", aliases: [], exclusions: [] });
  await action(server.url, "entity", { p, name: "Nordvind", kind: "brand", side: "rival", aliases: [], exclusions: [] });
  // Enough questions that the plan page's question list scrolls.
  const extra = Array.from({ length: 21 }, (_, k) => `第 ${k + 2} 题：扫地机器人的第 ${k + 2} 个选购问题是什么？`);
  await action(server.url, "questions", { p, items: ["哪个牌子的扫地机器人最好？", ...extra] });
  const { id: account } = await action(server.url, "connection", {
    name: "桩模型", kind: "compatible", base: `${origin}/v1`, models: ["stub-1"], key: "sk-stub", rpm: 600, concurrency: 4, input: 1, output: 2,
  });
  const state = await get(`/api/state?p=${p}`);
  const questions = state.full?.catalog?.questions ?? state.catalog?.questions ?? [];
  const q = questions.find((x) => x.body === "哪个牌子的扫地机器人最好？")?.id;
  expect(typeof q === "number", `no question in the state: ${JSON.stringify(Object.keys(state))}`);
  const samples = [];
  for (const answer of ANSWERS) {
    const r = await action(server.url, "paste", { p, q, answer, outcome: "", token: `t${samples.length}`, platform: "网页助手", model: "", allow_duplicate: true });
    samples.push(r.id);
  }
  // 远山 judged by hand in two answers, favourable in one: the day's favourable share is judged 2 of 4.
  for (const [k, tone] of [[0, "正向"], [1, "负向"]]) {
    const detail = await get(`/api/sample?p=${p}&id=${samples[k]}`);
    const index = detail.claims.findIndex((c) => c.quote === "远山");
    await action(server.url, "review", {
      p, sample: samples[k], index, revision: detail.revision ?? 0, action: "条件推荐", tone, evidence: "远山也可以考虑", topic: "", entity: detail.claims[index].id,
    });
  }
  await page.addInitScript((id) => localStorage.setItem("zelkor.project", String(id)), p);
  await page.goto(`${server.url}/`);
  await page.waitForSelector("[data-test=page-overview]", { timeout: 15000 });
  await page.waitForFunction(() => document.querySelector("[data-test=card-answered] strong")?.textContent === "4", null, { timeout: 15000 });

  await check("a rival cited only by its address is no mention: 0 % in 品牌对比, no claim on its sample", async () => {
    const rows = await page.$$eval("[data-test=entity-table] tbody tr", (trs) =>
      trs.map((tr) => [tr.querySelector("td")?.textContent?.trim(), tr.querySelector("[data-test=row-mention]")?.textContent?.trim()]));
    const nordvind = rows.find(([name]) => name === "Nordvind");
    const rival = rows.find(([name]) => name === "远山");
    expect(nordvind && /^0(\.0)?%$/.test(nordvind[1]), `Nordvind's row: ${JSON.stringify(nordvind)} of ${JSON.stringify(rows)}`);
    expect(rival && rival[1] === "100%", `远山's row: ${JSON.stringify(rival)}`);
    const detail = await get(`/api/sample?p=${p}&id=${samples[2]}`);
    const quotes = detail.claims.map((c) => c.quote);
    expect(!quotes.some((t) => /nordvind/i.test(t)), `claims of the sample: ${quotes.join("、")}`);
    const cited = (detail.refs ?? []).map((r) => r.url ?? r.original ?? "").join(" ");
    expect(/nordvind\.example\.com/.test(cited), `the address is no citation any more: ${cited}`);
    await bothWidths("overview-cited-only");
    return `Nordvind ${nordvind[1]}, 远山 ${rival[1]}; claims ${quotes.join("、")}`;
  });

  await check("the favourable trend of a day judged in part says what is judged and its range, in the tooltip and the table", async () => {
    await page.click("[data-test=trend-positive]");
    await page.waitForSelector("[data-test=trend-chart] [data-test=chart-data]", { timeout: 5000 });
    await page.click("[data-test=trend-chart] [data-test=chart-data] summary");
    const table = await page.$$eval("[data-test=trend-chart] [data-test=chart-data] tr", (trs) =>
      trs.map((tr) => [...tr.querySelectorAll("th, td")].map((c) => c.textContent.trim())));
    const head = table[0];
    const today = table.at(-1);
    const cell = (name) => today[head.indexOf(name)];
    expect(/^已判定 2 \/ 4（25(\.0)?% – 75(\.0)?%）$/.test(cell("远山")), `远山's cell: ${cell("远山")} in ${JSON.stringify(table)}`);
    expect(cell("星河") === "未判定", `星河's cell: ${cell("星河")}`);
    expect(!today.some((c) => /^\d+(\.\d+)?%$/.test(c)), `a plain share in ${JSON.stringify(today)}`);
    // The tooltip of the last point, hovered on the canvas.
    const box = await page.locator("[data-test=trend-chart] [data-test=chart]").boundingBox();
    await page.mouse.move(box.x + box.width - 30, box.y + box.height / 2);
    const tip = await page.waitForFunction(() => [...document.querySelectorAll("[data-test=trend-chart] div")]
      .map((d) => d.innerText).find((t) => t && t.includes("远山：")), null, { timeout: 5000 }).then((h) => h.jsonValue());
    expect(/远山：已判定 2 \/ 4（25(\.0)?% – 75(\.0)?%）/.test(tip) && tip.includes("星河：未判定"), `tooltip: ${tip}`);
    await bothWidths("overview-trend-partly-judged", async (w) => {
      const b = await page.locator("[data-test=trend-chart] [data-test=chart]").boundingBox();
      await page.mouse.move(b.x + b.width - (w < 500 ? 20 : 30), b.y + b.height / 2);
      await page.waitForTimeout(200);
    });
    return `${cell("远山")}; tooltip ${tip.replace(/\s+/g, " ")}`;
  });

  await check("a sample no judge task holds says 未判定 on its page, in the samples filter and table", async () => {
    await goto(`#/sample/${samples[3]}`);
    await page.waitForSelector("[data-test=judge-state]", { timeout: 10000 });
    const meta = await text("[data-test=judge-state]");
    const tone = await text("[data-test=own-tone]");
    const cells = await page.$$eval("table.claims tbody tr:not(.spacer) td", (tds) => tds.map((t) => t.textContent.trim()));
    expect(meta === "判定状态 未判定" && tone === "本方倾向 未判定", `meta: ${meta}; ${tone}`);
    expect(cells.includes("未判定") && !cells.some((c) => c === "待判" || c === "待判定"), `claim cells: ${cells.join(" | ")}`);
    const main = await text("main");
    expect(!/待判(?!定)|待判定|sent|uncertain/.test(main), "the sample page names a judge state in other words");
    await bothWidths("sample-no-judge-task");
    await goto("#/samples");
    await page.waitForSelector("[data-test=filter-tone]", { timeout: 5000 });
    const options = await page.$$eval("[data-test=filter-tone] option", (o) => o.map((x) => x.textContent.trim()));
    expect(options.includes("未判定") && !options.includes("待判") && !options.includes("待判定"), `tone filter: ${options.join("、")}`);
    await page.selectOption("[data-test=filter-tone]", "未判定");
    await page.waitForSelector(".vbox .vrow", { timeout: 5000 });
    const rows = await page.locator(".vbox .vrow").count();
    expect(rows === 4, `${rows} rows under 未判定`);
    await bothWidths("samples-unjudged");
    return `${meta}; filter ${options.join("、")}`;
  });

  await check("the diagnostics' mention is named as the overview's", async () => {
    await goto("#/diagnostics");
    await page.waitForSelector("[data-test=page-diagnostics]", { timeout: 5000 });
    const options = await page.$$eval("[data-test=page-diagnostics] select option", (o) => o.map((x) => x.textContent.trim()));
    expect(options.includes("本方提及率（含型号）") && !options.includes("提及"), `metrics offered: ${options.join("、")}`);
    await bothWidths("diagnostics");
  });

  await check("an estimate with a judge lists it as a row, the rows add up to the total, and an unknown cost is named once", async () => {
    await action(server.url, "judge_config", { p, account, model: "stub-1" });
    const estimate = async (group) => {
      await estimateOn(page, group);
      return page.evaluate(() => ({
        cost: document.querySelector("[data-test=estimate-cost]")?.textContent?.trim() ?? "",
        line: document.querySelector("[data-test=estimate] p")?.textContent?.replace(/\s+/g, " ").trim() ?? "",
        rows: [...document.querySelectorAll("[data-test=estimate] tbody tr")].map((tr) => [...tr.querySelectorAll("td")].map((c) => c.textContent.trim())),
      }));
    };
    const priced = await estimate(account);
    expect(priced.rows.length === 2 && priced.rows[1][0].startsWith("判定"), `rows: ${JSON.stringify(priced.rows)}`);
    // "CNY a – b" or "CNY a": the rows' low and high ends add up to the total's.
    const ends = (t) => { const m = /CNY ([\d.,]+)(?: – ([\d.,]+))?/.exec(t); const n = (s) => Number(s.replace(/,/g, "")); return m ? [n(m[1]), n(m[2] ?? m[1])] : [NaN, NaN]; };
    const sum = priced.rows.map((r) => ends(r[3])).reduce((a, b) => [a[0] + b[0], a[1] + b[1]], [0, 0]);
    const total = ends(priced.cost);
    expect(sum.every((v, i) => Math.abs(v - total[i]) < 1e-6 * Math.max(1, total[i])), `rows ${JSON.stringify(priced.rows.map((r) => r[3]))} vs total ${priced.cost}`);
    await bothWidths("plans-estimate-judge", async () => {
      expect((await unshaded(page)).length === 0, `unshaded scrolling: ${(await unshaded(page)).join("; ")}`);
    });
    // A judge without prices: the total is unknown, said once.
    const { id: bare } = await action(server.url, "connection", {
      name: "无价桩", kind: "compatible", base: `${origin}/v1`, models: ["stub-1"], key: "sk-stub", rpm: 600, concurrency: 4,
    });
    await action(server.url, "judge_config", { p, account: bare, model: "stub-1" });
    const unpriced = await estimate(bare);
    expect(unpriced.cost === "费用未知" && (unpriced.line.match(/费用/g) ?? []).length === 1, `the line reads ${unpriced.line}`);
    expect(unpriced.rows.map((r) => r[3]).every((c) => c === "费用未知") && unpriced.rows.length === 2, `rows: ${JSON.stringify(unpriced.rows)}`);
    await bothWidths("plans-estimate-unpriced-judge");
    return `${priced.cost} = ${priced.rows.map((r) => r[3]).join(" + ")}; ${unpriced.line}`;
  });

  // ---- the second project: judge states, full-width names, a footnote, an unpriced follow-up
  const { id: p2 } = await action(server.url, "project", { name: "判定与搜索", brand: "ＫＯＮＡ" });
  const { id: line } = await action(server.url, "line", { p: p2, name: "扫地机" });
  const catalog2 = async () => { const s = await get(`/api/state?p=${p2}`); return s.full?.catalog ?? s.catalog ?? {}; };
  const brand2 = (await catalog2()).entities.find((e) => e.kind === "brand" && e.side === "own").id;
  await action(server.url, "entity", { p: p2, name: "ＱＸ５", kind: "model", parent: brand2, line, aliases: [], exclusions: [] });
  const RIVAL = "Coral Home Appliances International";
  await action(server.url, "entity", { p: p2, name: RIVAL, kind: "brand", side: "rival", aliases: [], exclusions: [] });
  await action(server.url, "questions", { p: p2, items: ["家用扫地机器人选哪个？"] });
  const q2 = (await catalog2()).questions[0].id;
  // Each answer names the own side; the first is footnoted and cites with a mark; the second names only the model.
  const ANSWERS2 = [
    `推荐 ＫＯＮＡ 扫地机器人[^1]，${RIVAL} 也可以考虑【3†source】。\n\n[^1]: https://review.example.com/kona`,
    `QX5 吸力最强，${RIVAL} 偏贵。`, `ＫＯＮＡ 和 ${RIVAL} 都不错。`, "Kona 的售后更好。", "预算有限可以看看 ＱＸ５。",
  ];
  const answers2 = [];
  for (const [k, answer] of ANSWERS2.entries()) {
    answers2.push((await action(server.url, "paste", { p: p2, q: q2, answer, outcome: "", token: `j${k}`, platform: "网页助手", model: "", allow_duplicate: true })).id);
  }
  // Judge tasks in three states (the queued one not due for a day, so no worker takes it); two answers have none.
  const due = Math.floor(Date.now() / 1000) + 86400;
  execFileSync("sqlite3", [join(server.data, "monitor.sqlite3")], { input: `.timeout 20000
INSERT INTO judge_task(sample,state,due) VALUES(${answers2[0]},'queued',${due}),(${answers2[1]},'sent',0),(${answers2[2]},'uncertain',0);
` });
  // The brand's tone judged by hand in one answer: the day is judged in part.
  {
    const detail = await get(`/api/sample?p=${p2}&id=${answers2[3]}`);
    const index = detail.claims.findIndex((c) => c.id === brand2);
    await action(server.url, "review", {
      p: p2, sample: answers2[3], index, revision: detail.revision ?? 0, action: "条件推荐", tone: "正向", evidence: "Kona 的售后更好", topic: "", entity: brand2,
    });
  }
  const { id: unpriced } = await action(server.url, "connection", {
    name: "未定价桩", kind: "compatible", base: `${origin}/v1`, models: ["stub-1"], key: "sk-stub", rpm: 600, concurrency: 4,
  });
  await page.selectOption("[data-test=project-switcher]", String(p2));
  await goto("#/overview");
  await page.waitForFunction(() => document.querySelector("[data-test=card-answered] strong")?.textContent === "5", null, { timeout: 15000 });
  // Cut text on the page's main part that gives no way to read it whole: a
  // clipped cell (class "clip") titles itself on hover, anything else needs a title.
  const cutUntitled = () => page.evaluate(() => [...document.querySelectorAll("main *")].filter((e) => {
    const s = getComputedStyle(e);
    if (s.display === "none" || e.closest(".md-hide, .sr-only, [data-test=chart], .vscroll, select")) return false;
    const cut = (s.textOverflow === "ellipsis" || s.overflowX === "hidden") && e.scrollWidth > e.clientWidth + 1 && e.clientWidth > 0;
    return cut && !e.closest(".clip") && !e.closest("[title]");
  }).map((e) => `${e.tagName.toLowerCase()}.${e.className}: ${(e.textContent ?? "").trim().slice(0, 40)}`));

  await check("one answer in each judge state: card, banners, strip and filter count alike", async () => {
    const card = await text("[data-test=card-rec] [data-test=card-pending]");
    const words = Object.fromEntries([...card.matchAll(/(\d+) 条(待判定|判定中|结果未知|未判定)/g)].map((m) => [m[2], Number(m[1])]));
    expect(words["待判定"] === 1 && words["判定中"] === 1 && words["结果未知"] === 1 && words["未判定"] >= 1, `card: ${card}`);
    const needed = await text("[data-test=judge-needed]");
    const unknown = await text("[data-test=judge-unknown]");
    expect(needed.startsWith(`${words["未判定"]} 条回答`) && unknown.startsWith("1 条回答的判定结果未知"), `banners: ${needed} / ${unknown}`);
    const strip = await text("[data-test=strip-judge]");
    const stripTitle = await page.getAttribute("[data-test=strip-judge]", "title");
    expect(strip === "待判定 1 · 判定中 1" && !!stripTitle, `strip: ${strip} (${stripTitle})`);
    await page.click("[data-test=trend-positive]");
    await page.waitForSelector("[data-test=trend-partial]", { timeout: 5000 });
    // The days hold answers in several judge states: their sum has its own word.
    const notice = await text("[data-test=trend-partial]");
    expect(notice.startsWith("各日均有尚无结论（待判定、判定中、结果未知、未判定）的回答，数值见数据明细"), `the notice over an all-partial trend: ${notice}`);
    expect((await cutUntitled()).length === 0, `cut without a title: ${(await cutUntitled()).join("; ")}`);
    await bothWidths("judge-states-overview", async (w) => {
      await page.locator("[data-test=trend-chart] [data-test=chart]").scrollIntoViewIfNeeded();
      const b = await page.locator("[data-test=trend-chart] [data-test=chart]").boundingBox();
      await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
      await page.waitForFunction(() => [...document.querySelectorAll("[data-test=trend-chart] [data-test=chart] div")]
        .some((x) => x.innerText?.includes("：")), null, { timeout: 5000 }).catch(() => {});
      // Every frame for half a second after the move: a tooltip that glides
      // from its last place leaves the chart on the way.
      const tip = await page.evaluate(() => new Promise((done) => {
        const chart = document.querySelector("[data-test=trend-chart] [data-test=chart]").getBoundingClientRect();
        const seen = [];
        const started = performance.now();
        const look = () => {
          const d = [...document.querySelectorAll("[data-test=trend-chart] [data-test=chart] div")].find((x) => x.innerText?.includes("："));
          const r = d?.getBoundingClientRect();
          if (r) seen.push({ inside: r.left >= chart.left - 1 && r.right <= chart.right + 1, left: Math.round(r.left), right: Math.round(r.right), text: d.innerText });
          if (performance.now() - started < 500) requestAnimationFrame(look);
          else done({ chart: [Math.round(chart.left), Math.round(chart.right)], frames: seen.length, outside: seen.filter((x) => !x.inside), last: seen.at(-1) });
        };
        look();
      }));
      await page.locator("[data-test=trend-chart]").screenshot({ path: join(artefacts, `figures-${w}-judge-states-trend.png`) });
      expect(tip.frames > 0 && tip.outside.length === 0, `${w} px: tooltip ${JSON.stringify({ ...tip, outside: tip.outside.slice(0, 3) })}`);
      expect((await cutUntitled()).length === 0, `${w} px: cut without a title: ${(await cutUntitled()).join("; ")}`);
    });
    await page.click("[data-test=breakdown-question]");
    await bothWidths("judge-states-by-question", async () => {
      const rivals = await page.$eval("[data-test=rivals-named]", (e) => ({ text: e.textContent, cut: e.scrollWidth > e.clientWidth + 1 }));
      expect(rivals.text.includes(RIVAL) && !rivals.cut, `rivals cell: ${JSON.stringify(rivals)}`);
    });
    await goto("#/samples");
    await page.waitForSelector("[data-test=filter-tone]", { timeout: 5000 });
    const counts = {};
    for (const word of ["待判定", "判定中", "结果未知", "未判定"]) {
      await page.selectOption("[data-test=filter-tone]", word);
      await settled(page);
      counts[word] = Number((await text("[data-test=sample-count]")).replace(/\D/g, ""));
    }
    expect(JSON.stringify(counts) === JSON.stringify(words), `filter ${JSON.stringify(counts)} vs card ${JSON.stringify(words)}`);
    await page.selectOption("[data-test=filter-tone]", "");
    await goto("#/overview");
    return `card ${card}; strip ${strip}; filter ${JSON.stringify(counts)}`;
  });

  await check("search folds widths and case, and a brand finds the answers naming only its models, as its mention counts", async () => {
    await goto("#/overview");
    await page.waitForSelector("[data-test=entity-table]", { timeout: 5000 });
    const row = page.locator("[data-test=entity-table] tbody tr", { hasText: "ＫＯＮＡ" });
    await row.locator("[data-test=row-mention] a").click();
    await page.waitForSelector("[data-test=sample-count]", { timeout: 5000 });
    const mentioned = Number((await text("[data-test=sample-count]")).replace(/\D/g, ""));
    await page.click("[data-test=page-samples] button:has-text('显示全部样本')");
    const found = {};
    for (const term of ["ＫＯＮＡ", "KONA", "kona", "ＱＸ５", "qx5"]) {
      await page.fill("[data-test=filter-text]", term);
      await settled(page);
      found[term] = Number((await text("[data-test=sample-count]")).replace(/\D/g, ""));
    }
    expect(found["ＫＯＮＡ"] === mentioned && found.KONA === mentioned && found.kona === mentioned, `found ${JSON.stringify(found)}, the brand's mention counts ${mentioned}`);
    expect(found["ＱＸ５"] === found.qx5 && found.qx5 >= 2 && found.qx5 < mentioned, `model search ${JSON.stringify(found)}`);
    await page.fill("[data-test=filter-text]", "ＫＯＮＡ");
    await bothWidths("search-full-width");
    await page.fill("[data-test=filter-text]", "");
    return `mention ${mentioned}; ${JSON.stringify(found)}`;
  });

  await check("the footnoted answer renders its marks, its claim words whole, at both widths", async () => {
    await goto(`#/sample/${answers2[0]}`);
    await page.waitForSelector("[data-test=answer] .md-n", { timeout: 10000 });
    const shown = await page.$eval("[data-test=answer]", (e) => e.innerText);
    expect(!/\[\^|【|†|\]:/.test(shown), `raw marks shown: ${JSON.stringify(shown)}`);
    expect(await page.$eval("[data-test=answer]", (e) => e.textContent) === ANSWERS2[0], "the answer's text changed");
    await bothWidths("sample-footnotes", async (w) => {
      const cut = await page.$$eval("table.claims tbody tr:not(.spacer) td", (tds) => tds.slice(0, 6)
        .map((td) => [td.textContent.trim(), td.scrollWidth > td.clientWidth + 1, td.getAttribute("title")]));
      expect(cut.every(([, isCut, title]) => !isCut || title), `${w} px: ${JSON.stringify(cut)}`);
      expect(cut.slice(3, 5).every(([, isCut]) => !isCut), `${w} px: action or tone cut: ${JSON.stringify(cut)}`);
      expect((await cutUntitled()).length === 0, `${w} px: cut without a title: ${(await cutUntitled()).join("; ")}`);
    });
    return shown.split("\n")[0];
  });

  await check("a missing price is named once, the same way on the plan page and the follow-up form", async () => {
    await estimateOn(page, unpriced);
    const plan = await text("[data-test=estimate-missing]");
    expect(plan.includes("未定价桩 · 输入单价"), `plan page: ${plan}`);
    await page.click("[data-test=plan-launch]");
    // The stub answers at once: the one sample is done within seconds.
    let source;
    for (let k = 0; k < 60 && !source; k++) {
      source = ((await get(`/api/state?p=${p2}`)).samples ?? []).find((x) => x.channel === "api" && x.state === "done")?.id;
      if (!source) await page.waitForTimeout(500);
    }
    expect(source, "the unpriced connection's sample never finished");
    await goto("#/jobs");
    await page.fill("[data-test=followup-form] input[required]", String(source));
    await page.click("[data-test=followup-form] button[type=submit]");
    await page.waitForSelector("[data-test=followup-estimate], [data-test=followup-form] .bad", { timeout: 5000 });
    const refused = await page.$("[data-test=followup-form] .bad");
    expect(!refused, `refused: ${await refused?.textContent()}`);
    const followup = await text("[data-test=followup-estimate]");
    expect(followup.includes("未定价桩 · 输入单价") && !followup.includes("采样 ·"), `follow-up: ${followup}`);
    await bothWidths("followup-unpriced");
    return `plan: ${plan}; follow-up: ${followup}`;
  });

  // ---- the third project: a judge connection that drops every call
  const { id: p3 } = await action(server.url, "project", { name: "判定掉线", brand: "青岚" });
  await action(server.url, "entity", { p: p3, name: "远山", kind: "brand", side: "rival", aliases: [], exclusions: [] });
  await action(server.url, "questions", { p: p3, items: ["哪款空气净化器值得买？"] });
  const state3 = await get(`/api/state?p=${p3}`);
  const q3 = (state3.full?.catalog ?? state3.catalog).questions[0].id;
  const { id: dropping } = await action(server.url, "connection", {
    name: "掉线判定", kind: "compatible", base: `${origin}/v1`, models: ["stub-1"], key: "sk-stub", rpm: 600, concurrency: 4, input: 1, output: 2,
  });
  await action(server.url, "judge_config", { p: p3, account: dropping, model: "stub-1" });
  // Five answers judged by hand, the third naming only the rival: each call is dropped, the fifth pauses the judge.
  const ANSWERS3 = ["青岚和远山都可以。", "推荐青岚。", "远山的滤网便宜。", "青岚更安静，远山更便宜。", "青岚值得买。", "远山和青岚差不多。", "首选青岚。"];
  const answers3 = [];
  for (const [k, answer] of ANSWERS3.entries()) {
    answers3.push((await action(server.url, "paste", { p: p3, q: q3, answer, outcome: "", token: `d${k}`, platform: "网页助手", model: "", allow_duplicate: true })).id);
  }
  const refusals = [];
  for (const sample of answers3.slice(0, 5)) await action(server.url, "judge", { p: p3, sample }).catch((e) => refusals.push(e.message));
  // Two tasks queued for the paused judge: no worker takes them until it is resumed.
  execFileSync("sqlite3", [join(server.data, "monitor.sqlite3")], { input: `.timeout 20000
INSERT INTO judge_task(sample,state,due,judge) VALUES(${answers3[5]},'queued',0,${dropping}),(${answers3[6]},'queued',0,${dropping});
` });

  await check("a dropped judge call reads 结果未知 on its sample page and apart from failures on the usage page", async () => {
    expect(judgeCalls === 5 && refusals.length === 5, `${judgeCalls} judge calls, refusals: ${refusals.join(" | ")}`);
    await page.selectOption("[data-test=project-switcher]", String(p3));
    await goto(`#/sample/${answers3[2]}`);
    await page.waitForSelector("[data-test=cost] [data-test=cost-state]", { timeout: 10000 });
    const meta = await text("[data-test=judge-state]");
    const cost = await page.$$eval("[data-test=cost] tbody tr", (trs) => trs.map((tr) => [...tr.querySelectorAll("td")].slice(1, 4).map((td) => td.textContent.trim())));
    // The dropped call's error sits beside the judge's state, not as the sample's own.
    expect(meta.startsWith("判定状态 结果未知（判定出错：") && !(await page.$("[data-test=page-sample] .meta .bad")), `meta: ${meta}`);
    expect(JSON.stringify(cost) === JSON.stringify([["模型判定", "结果未知", "未计价（可能已计费）"]]), `cost rows: ${JSON.stringify(cost)}`);
    await bothWidths("dropped-judge-sample");
    await partAtBothWidths("dropped-judge-sample-cost", "[data-test=cost]");
    await goto("#/usage");
    await page.waitForSelector("[data-test=usage-rows] tbody tr", { timeout: 10000 });
    const rows = await page.$$eval("[data-test=usage-rows] tbody tr", (trs) => trs.map((tr) => ({
      kind: tr.children[4].textContent.trim(), calls: tr.children[5].textContent.trim(),
      failed: tr.querySelector("[data-test=usage-failed]").textContent.trim(), unknown: tr.querySelector("[data-test=usage-uncertain]").textContent.trim(),
    })));
    const judged = rows.find((r) => r.kind === "模型判定");
    expect(judged && judged.calls === "5" && judged.failed === "0" && judged.unknown === "5", `usage rows: ${JSON.stringify(rows)}`);
    const total = await text("[data-test=usage-total-uncertain]");
    expect(total === "其中 5 次结果未知，可能已计费", `total: ${total}`);
    await bothWidths("dropped-judge-usage");
    return `${meta}; ${cost[0].join(" · ")}; usage ${JSON.stringify(judged)}; ${total}`;
  });

  await check("five uncertain judge tasks, one naming only a rival, are five in the banner; the paused judge is named where queued tasks are counted", async () => {
    await goto("#/overview");
    await page.waitForSelector("[data-test=judge-paused]", { timeout: 15000 });
    const unknown = await text("[data-test=judge-unknown]");
    expect(unknown.startsWith("5 条回答的判定结果未知"), `banner: ${unknown}`);
    const paused = await text("[data-test=judge-paused]");
    expect(paused === "本项目 2 条回答待判定：判定连接「掉线判定」已暂停（连续失败 5 次），恢复前不会发出。 恢复连接「掉线判定」", `paused banner: ${paused}`);
    const card = await text("[data-test=card-rec] [data-test=card-pending]");
    expect(card === "2 条待判定（判定连接已暂停），4 条结果未知", `card: ${card}`);
    const strip = await text("[data-test=strip-judge-paused]");
    expect(strip.startsWith("判定连接「掉线判定」已暂停（连续失败 5 次），恢复前不会发出") && strip.endsWith("恢复「掉线判定」"), `strip: ${strip}`);
    await bothWidths("paused-judge-overview");
    await partAtBothWidths("paused-judge-banners", "[data-test=period]");
    await goto(`#/sample/${answers3[5]}`);
    await page.waitForSelector("[data-test=judge-paused]", { timeout: 10000 });
    const sample = `${await text("[data-test=judge-state]")} · ${await text("[data-test=judge-paused]")}`;
    expect(sample === "判定状态 待判定 · 判定连接「掉线判定」已暂停（连续失败 5 次），恢复前不会发出 恢复「掉线判定」", `sample page: ${sample}`);
    await bothWidths("paused-judge-sample");
    return `${unknown.slice(0, 16)}…; ${paused}; card ${card}`;
  });

  await check("no console error or policy violation during the run", async () => {
    expect(problems.length === 0, problems.join("\n"));
  });
} finally {
  await session.stop();
}

process.exit(finish());
