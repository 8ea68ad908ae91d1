// End-to-end run: a real kestrow on loopback with a fresh data directory (the
// demo workspace is seeded at start) and headless Chromium. Each check prints
// its outcome; screenshots of every page go to frontend/artefacts/. Exit 77
// (skipped) when Chromium is not installed.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { action, downloadingContext, growWorkspace, newestSamples, readText, resized, settled, slowStateProxy, startKestrow, startSession } from "./lib.mjs";
import { expect, runner, setup, Skip } from "./checks.mjs";

const { binary, artefacts: ARTEFACTS } = setup();
const { check, finish } = runner();
// The catalogue and connection checks need the full state document; a server
// whose state carries no catalogue cannot show what they create.
async function needFullState() {
  const state = await page.evaluate(() => fetch("/api/state").then((r) => r.json()));
  if (!("catalog" in state)) throw new Skip("the state document carries no catalogue");
}

const session = await startSession(binary);
const { server, page, problems } = session;
const shot = (name) => page.screenshot({ path: join(ARTEFACTS, `${name}.png`), fullPage: true });
const goto = async (route) => {
  await page.evaluate((r) => (location.hash = r), route);
};

// The sample detail route answers one hand-made document: an answer naming
// the own model 星河X1 and the rival 远山Pro, with the given claims.
async function fakeSample(id, body, claims) {
  await page.route("**/api/sample?*", (route) => route.fulfill({
    status: 200, contentType: "application/json; charset=utf-8",
    body: JSON.stringify({
      id, job: 1, q: 1, state: "done", body, claims, refs: [], channel: "api", model: "m", actual: "m",
      at: 1760000000, entities: [{ id: 1, name: "星河X1", kind: "model", side: "own" }, { id: 2, name: "远山Pro", kind: "model", side: "rival" }],
      judgeTask: null, cost: [], attempts: [], audit: [], revision: 0, outcome: "answer",
    }),
  }));
}

// The records of a downloaded CSV report; cells may hold quoted line breaks.
function csvRecords(file) {
  const text = file.replace(/^\uFEFF/, "");
  const records = [];
  let row = [], cell = "", quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { cell += '"'; i++; } else if (c === '"') quoted = false; else cell += c;
    } else if (c === '"') quoted = true;
    else if (c === ",") { row.push(cell); cell = ""; }
    else if (c === "\r" && text[i + 1] === "\n") { row.push(cell); records.push(row); row = []; cell = ""; i++; }
    else cell += c;
  }
  return records;
}

try {
  await check("every page loads with no console error and no policy violation", async () => {
    await page.goto(`${server.url}/`);
    await page.waitForSelector("[data-test=page-overview]", { timeout: 15000 });
    for (const [route, marker] of [
      ["#/samples", "page-samples"], ["#/catalogue", "page-catalogue"], ["#/connections", "page-connections"],
      ["#/overview", "page-overview"],
    ]) {
      await goto(route);
      await page.waitForSelector(`[data-test=${marker}]`, { timeout: 5000 });
      await settled(page);
      await shot(marker);
    }
    expect(problems.length === 0, problems.join("\n"));
  });

  await check("the demo project says it is read-only and offers no change of its own", async () => {
    await goto("#/watch");
    await page.waitForSelector("[data-test=page-watch] [data-test=check]", { timeout: 5000 });
    const notice = await page.textContent("[data-test=read-only]");
    expect(notice?.startsWith("演示项目只读"), `notice: ${notice}`);
    expect(await page.isDisabled("[data-test=page-watch] [data-test=check]"), "a watched page can be checked");
    expect(await page.isDisabled("[data-test=site-url]"), "the site form takes input");
    await goto("#/catalogue");
    await page.waitForSelector("[data-test=entity-form]", { timeout: 5000 });
    expect(await page.isDisabled("[data-test=entity-name]"), "the entity form takes input");
    expect(await page.isEnabled("[data-test=project-name]"), "a new project cannot be made");
  });

  await check("a filtered, sorted samples view is kept in the address and survives a reload", async () => {
    await goto("#/samples");
    await page.waitForSelector("[data-test=sample-row]", { timeout: 10000 });
    await page.selectOption("[data-test=filter-state]", "done");
    await page.click("[data-test=sort-id]");
    await page.click("[data-test=sort-id]");
    const hash = await page.evaluate(() => location.hash);
    expect(hash === "#/samples?state=done&sort=id&dir=asc", `address ${hash}`);
    const first = await page.textContent("[data-test=sample-row] span:first-child");
    const count = await page.textContent("[data-test=sample-count]");
    await page.reload();
    // The samples arrive in batches: compare once all of them are held again.
    await page.waitForFunction((c) => document.querySelector("[data-test=sample-count]")?.textContent === c, count, { timeout: 15000 });
    expect(await page.textContent("[data-test=sample-row] span:first-child") === first, "another first row after the reload");
    expect(await page.$eval("[data-test=filter-state]", (e) => e.value) === "done", "the state filter is gone");
    expect(await page.getAttribute("[data-test=sort-id]", "aria-sort") === "ascending", "the order is gone");
    // A hostile address changes nothing but is shown as text, if at all.
    await goto("#/samples?state=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E&text=%3Cb%3Ex&ids=1-99999999999");
    await settled(page);
    expect(await page.$$eval("[data-test=page-samples] img, [data-test=page-samples] b", (e) => e.length) === 0, "markup from the address was rendered");
    return `first answered sample #${first}`;
  });

  await check("the overview charts render", async () => {
    await goto("#/overview");
    await page.waitForSelector("[data-test=chart] canvas", { timeout: 5000 });
    const charts = await page.locator("[data-test=chart] canvas").count();
    expect(charts >= 4, `only ${charts} charts drawn`);
    const samples = await page.evaluate(() => document.querySelector("[data-test=card-answered] strong")?.textContent);
    return `${charts} charts, answered samples ${samples}`;
  });

  await check("a filtered export of more than one batch makes one file with every selected row", async () => {
    await goto("#/export");
    await page.waitForSelector("[data-test=page-export]", { timeout: 5000 });
    await page.selectOption("[data-test=filter-state]", "done");
    const count = Number(await page.$eval("[data-test=export-count]", (e) => e.textContent.replace(/\D/g, "")));
    if (count <= 40) throw new Skip(`only ${count} answered samples`);
    const want = await page.evaluate(async () => {
      const s = await (await fetch("/api/state")).json();
      return (s.samples || []).filter((x) => x.state === "done").map((x) => x.id).sort((a, b) => a - b);
    });
    const [file] = await Promise.all([page.waitForEvent("download", { timeout: 120000 }), page.click("[data-test=export-csv]")]);
    const records = csvRecords(readText(await file.path()));
    const header = records[0];
    expect(header.includes("渠道") && header.includes("首选") && header.includes("本方倾向"), `header ${header.join(",")}`);
    const got = records.slice(1).map((r) => Number(r[0])).sort((a, b) => a - b);
    expect(JSON.stringify(got) === JSON.stringify(want) && got.length === count, `${got.length} rows for ${count} selected`);
    return `${got.length} rows in one file`;
  });

  await check("a sample opens with claims highlighted at their code points (text outside the BMP)", async () => {
    // A detail document as the server shapes it; offsets count code points.
    const body = "😀🎉 比较之后，𠀀星河X1 更适合家用，远山Pro 偏贵。";
    const cps = Array.from(body);
    const at = (name) => {
      const unit = body.indexOf(name);
      return Array.from(body.slice(0, unit)).length;
    };
    const claims = ["星河X1", "远山Pro"].map((name, i) => ({
      id: i + 1, choices: [i + 1], start: at(name), end: at(name) + Array.from(name).length, quote: name,
      evidence: name, action: "明确推荐", tone: "正向", topic: "", method: "词表",
    }));
    await fakeSample(424242, body, claims);
    await goto("#/sample/424242");
    await page.waitForSelector("[data-test=claim-mark]", { timeout: 5000 });
    const marks = await page.$$eval("[data-test=claim-mark]", (els) => els.map((e) => [e.getAttribute("data-claims"), e.textContent]));
    expect(JSON.stringify(marks) === JSON.stringify([["0", "星河X1"], ["1", "远山Pro"]]), `marks ${JSON.stringify(marks)}`);
    const whole = await page.$eval("[data-test=answer]", (e) => e.textContent);
    expect(whole === cps.join(""), "answer text changed");
    await shot("page-sample");
    await page.unroute("**/api/sample?*");
  });

  await check("a Markdown answer shows no markers, no script link, and keeps its claims on their characters", async () => {
    const body = "## 结论\n- 😀 **星河X1** 更适合家用\n- [远山Pro](javascript:alert(1)) 偏贵，见[评测](https://r.example/a)\n\n> *注意* `价格`";
    const at = (name) => Array.from(body.slice(0, body.indexOf(name))).length;
    const claims = [["星河X1", "星河X1", 1], ["远山Pro](javascript", "[远山Pro](javascript:alert(1))", 2]].map(([find, quote, id]) => ({
      id, choices: [id], start: at(find) - (quote.startsWith("[") ? 1 : 0), end: at(find) - (quote.startsWith("[") ? 1 : 0) + Array.from(quote).length,
      quote, evidence: quote, action: "明确推荐", tone: id === 1 ? "正向" : "负向", topic: "", method: "词表",
    }));
    await fakeSample(424243, body, claims);
    await goto("#/sample/424243");
    await page.waitForSelector("[data-test=claim-mark]", { timeout: 5000 });
    const got = await page.$eval("[data-test=answer]", (e) => ({
      text: e.textContent, shown: e.innerText,
      links: [...e.querySelectorAll("a")].map((a) => [a.getAttribute("href"), a.getAttribute("rel")]),
      marks: [...e.querySelectorAll("mark[data-test=claim-mark]")].map((m) => [m.getAttribute("data-claims"), m.textContent]),
      whole: [...e.querySelectorAll("[data-test=claim-mark]")].map((m) => [m.getAttribute("data-claims"), m.textContent]),
    }));
    expect(got.text === body, "answer text changed");
    expect(!/[#*`>[\]]|javascript/.test(got.shown), `markers shown: ${JSON.stringify(got.shown)}`);
    expect(JSON.stringify(got.links) === JSON.stringify([["https://r.example/a", "noopener noreferrer"]]), `links ${JSON.stringify(got.links)}`);
    expect(JSON.stringify(got.marks) === JSON.stringify([["0", "星河X1"], ["1", "远山Pro"]]), `marks ${JSON.stringify(got.marks)}`);
    claims.forEach((c, k) => {
      const text = got.whole.filter(([list]) => list.split(",").includes(String(k))).map(([, t]) => t).join("");
      expect(text === c.quote, `claim ${k}: ${JSON.stringify(text)}`);
    });
    await shot("page-sample-markdown");
    await page.unroute("**/api/sample?*");
  });

  await check("a real sample opens with each claim over its own characters", async () => {
    const ids = await page.evaluate(async () => {
      const r = await fetch("/api/state");
      const s = await r.json();
      return (s.samples || []).filter((x) => x.state === "done").map((x) => [s.project, x.id]).slice(0, 1);
    });
    if (!ids.length) throw new Skip("the state has no answered samples");
    const [p, id] = ids[0];
    const r = await page.evaluate(async ([p, id]) => {
      const res = await fetch(`/api/sample?p=${p}&id=${id}`);
      return { status: res.status, doc: await res.json() };
    }, [p, id]);
    if (r.status !== 200) throw new Skip(`GET /api/sample answers ${r.status}: ${r.doc.error}`);
    await goto(`#/sample/${id}`);
    await page.waitForSelector("[data-test=answer]", { timeout: 5000 });
    const got = await page.$$eval("[data-test=claim-mark]", (els) => els.map((e) => [e.getAttribute("data-claims"), e.textContent]));
    const cps = Array.from(r.doc.body || "");
    (r.doc.claims || []).forEach((c, k) => {
      const want = cps.slice(c.start, c.end).join("");
      const text = got.filter(([list]) => list.split(",").includes(String(k))).map(([, t]) => t).join("");
      expect(text === want, `claim ${k}: ${JSON.stringify(text)} ≠ ${JSON.stringify(want)}`);
    });
    await shot("page-sample-real");
    return `${(r.doc.claims || []).length} claims`;
  });

  const suffix = String(Date.now()).slice(-6);
  await check("creating a project, a brand and a question works", async () => {
    await needFullState();
    await goto("#/catalogue");
    await page.fill("[data-test=project-name]", `测试项目${suffix}`);
    await page.fill("[data-test=project-brand]", `本方牌${suffix}`);
    await page.click("[data-test=project-form] button[type=submit]");
    await page.waitForFunction((n) => document.querySelector("[data-test=project-switcher]")?.selectedOptions[0]?.textContent?.includes(n),
      `测试项目${suffix}`, { timeout: 10000 });
    await page.waitForSelector("[data-test=entities]", { timeout: 5000 });
    await page.fill("[data-test=entity-name]", `对手牌${suffix}`);
    await page.selectOption("[data-test=entity-side]", "rival");
    await page.click("[data-test=entity-form] button[type=submit]");
    await page.waitForFunction((n) => document.querySelector("[data-test=entities]")?.textContent?.includes(n), `对手牌${suffix}`, { timeout: 10000 });
    await page.fill("[data-test=question-items]", `哪个牌子的扫地机器人最好${suffix}？`);
    await page.click("[data-test=question-form] button[type=submit]");
    await page.waitForFunction((n) => document.querySelector("[data-test=questions]")?.textContent?.includes(n), `最好${suffix}`, { timeout: 10000 });
    await shot("page-catalogue-created");
  });

  await check("a connection's key is never in the page after saving", async () => {
    await needFullState();
    const secret = `sk-e2e-${suffix}-do-not-show`;
    await goto("#/connections");
    await page.fill("[data-test=connection-name]", `连接${suffix}`);
    await page.selectOption("[data-test=connection-kind]", "compatible");
    await page.fill("[data-test=connection-form] input[placeholder^=https]", "https://api.example.com/v1");
    await page.fill("[data-test=connection-models]", "model-a");
    await page.fill("[data-test=connection-key]", secret);
    await page.click("[data-test=connection-form] button[type=submit]");
    await page.waitForFunction((n) => document.querySelector("[data-test=accounts]")?.textContent?.includes(n), `连接${suffix}`, { timeout: 10000 });
    const row = page.locator("[data-test=accounts] tr", { hasText: `连接${suffix}` });
    expect((await row.locator("[data-test=key-state]").textContent()) === "已设置", "key not reported as set");
    expect(!(await page.content()).includes(secret), "the key is in the page");
    expect((await page.inputValue("[data-test=connection-key]")) === "", "the key field still holds the key");
    const state = await page.evaluate(() => fetch("/api/state").then((r) => r.text()));
    expect(!state.includes(secret), "the key is in the state document");
    await shot("page-connections-saved");
  });

  await check("judge settings are set and cleared", async () => {
    await needFullState();
    await goto("#/connections");
    await page.selectOption("[data-test=judge-account]", { label: `连接${suffix}` });
    await page.selectOption("[data-test=judge-model]", "model-a");
    await page.click("[data-test=judge-form] button[type=submit]");
    await page.waitForFunction(() => document.querySelector("[data-test=judge-current]")?.textContent?.includes("model-a"), null, { timeout: 10000 });
    await page.click("[data-test=judge-clear]");
    await page.waitForFunction(() => document.querySelector("[data-test=judge-current]")?.textContent?.includes("未设置"), null, { timeout: 10000 });
    const state = await page.evaluate(() => fetch(`/api/state?p=${document.querySelector("[data-test=project-switcher]").value}`).then((r) => r.json()));
    const project = state.projects.find((x) => x.id === state.project);
    expect(project.judge === null && project.judge_model === "", `stored judge ${JSON.stringify(project)}`);
  });

  await check("an entity edit shows its changed fields in the history", async () => {
    await needFullState();
    await goto("#/catalogue");
    const row = page.locator("[data-test=entities] tr", { hasText: `对手牌${suffix}` });
    await row.locator("button", { hasText: "编辑" }).click();
    await page.fill("[data-test=entity-form] input[placeholder=用逗号分隔] >> nth=0", `对手${suffix}，DS`);
    await page.click("[data-test=entity-form] button[type=submit]");
    await page.waitForFunction((n) => document.querySelector("[data-test=entities]")?.textContent?.includes(n), `对手${suffix}、DS`, { timeout: 10000 });
    await row.locator("[data-test=entity-history]").click();
    await page.waitForFunction((n) => {
      const t = document.querySelector("[data-test=history]")?.textContent ?? "";
      return t.includes("别名") && t.includes(n);
    }, `对手${suffix}、DS`, { timeout: 10000 });
    await shot("page-catalogue-history");
  });

  await check("a position review corrects the list and the first choice from text picked in the answer", async () => {
    await needFullState();
    const p = await page.evaluate(() => Number(document.querySelector("[data-test=project-switcher]")?.value));
    const state = await page.evaluate((p) => fetch(`/api/state?p=${p}`).then((r) => r.json()), p);
    const q = state.catalog.questions.find((x) => x.body.includes(suffix));
    expect(q, "the question made above is not in the catalogue");
    // Text outside the BMP ahead of the names: offsets are code points.
    const answer = `😀𠀀 推荐清单：\n1. 本方牌${suffix}\n2. 对手牌${suffix}\n\n综合来看首选对手牌${suffix}。`;
    const { id } = await action(server.url, "paste", { p, q: q.id, answer, token: `e2e-${suffix}`, platform: "网页" });
    await goto(`#/sample/${id}`);
    await page.waitForSelector("[data-test=position-form]", { timeout: 10000 });
    await page.selectOption("[data-test=position-status]", "ordered");
    await page.selectOption("[data-test=position-preference]", "yes");
    // Remove whatever choices the rules found, then pick the last mention of the rival.
    const choices = page.locator("[data-test=position-form] .review-items").last();
    while (await choices.locator("[data-test=item-remove]").count()) await choices.locator("[data-test=item-remove]").first().click();
    await page.evaluate((name) => {
      const box = document.querySelector("[data-test=answer]");
      const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
      let node, last = null;
      while ((node = walker.nextNode())) if (node.textContent.includes(name)) last = node;
      const at = last.textContent.lastIndexOf(name);
      const range = document.createRange();
      range.setStart(last, at);
      range.setEnd(last, at + name.length);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
    }, `对手牌${suffix}`);
    await choices.locator("[data-test=item-add-selected]").click();
    await page.fill("[data-test=position-form] input[maxlength='600']", "首选应为对手");
    await page.click("[data-test=position-form] button[type=submit]");
    await page.waitForSelector("[data-test=position-history]", { timeout: 10000 });
    const doc = await page.evaluate(([p, id]) => fetch(`/api/sample?p=${p}&id=${id}`).then((r) => r.json()), [p, id]);
    const pos = doc.position;
    expect(pos.source === "人工复核" && pos.revision === 1, `view ${pos.source} ${pos.revision}`);
    expect(pos.preference === "yes" && pos.choices.length === 1, `choices ${JSON.stringify(pos.choices)}`);
    const cps = Array.from(doc.body);
    const c = pos.choices[0];
    const want = Array.from(doc.body.slice(0, doc.body.lastIndexOf(`对手牌${suffix}`))).length;
    expect(c.start === want && cps.slice(c.start, c.end).join("") === `对手牌${suffix}`,
      `choice at ${c.start} (want ${want}): ${cps.slice(c.start, c.end).join("")}`);
    expect(pos.history[0].reason === "首选应为对手", "reason not stored");
    await shot("page-sample-position-review");
  });

  await check("polling picks up a change made through the API within two polls", async () => {
    await needFullState();
    await goto("#/catalogue");
    const p = await page.evaluate(() => Number(document.querySelector("[data-test=project-switcher]")?.value));
    const name = `接口产品线${suffix}`;
    const before = Date.now();
    await action(server.url, "line", { p, name });
    // Polls run every 4 s while the tab is visible: two polls fit in 9 s.
    await page.waitForFunction((n) => document.querySelector("[data-test=page-catalogue]")?.textContent?.includes(n), name, { timeout: 9000 });
    return `seen after ${Date.now() - before} ms`;
  });

  await check("a reload shows the browser's copy and then asks only for what changed", async () => {
    await goto("#/samples");
    await page.waitForSelector("[data-test=sample-row]", { timeout: 10000 });
    const rows = async () => page.$$eval("[data-test=sample-row]", (els) => els.slice(0, 20).map((e) => e.textContent));
    const before = await rows();
    const queries = [];
    const seen = (r) => { if (r.url().includes("/api/state")) queries.push(new URL(r.url()).searchParams.get("cursor")); };
    page.on("request", seen);
    await page.reload();
    await page.waitForSelector("[data-test=sample-row]", { timeout: 10000 });
    // The rows come from the copy before the first poll is sent: the poll is waited for, not a time.
    for (const end = Date.now() + 30000; !queries.length && Date.now() < end; ) await page.waitForTimeout(100);
    page.off("request", seen);
    expect(queries.length > 0 && queries[0], `first poll after the reload had no cursor: ${JSON.stringify(queries)}`);
    const after = await rows();
    expect(JSON.stringify(after) === JSON.stringify(before), "rows differ after the reload");
    return `first poll cursor ${queries[0]}`;
  });

  await check("answers naming only an own model: the overview's card and brand row agree", async () => {
    await needFullState();
    const brand = `长名本方${suffix}`.padEnd(150, "牌");
    const model = `型号${suffix}Z`;
    const { id: p } = await action(server.url, "project", { name: `型号项目${suffix}`, brand });
    const state = await page.evaluate((p) => fetch(`/api/state?p=${p}`).then((r) => r.json()), p);
    const own = state.catalog.entities.find((e) => e.kind === "brand" && e.side === "own");
    const { id: line } = await action(server.url, "line", { p, name: `产品线${suffix}` });
    await action(server.url, "entity", { p, name: model, kind: "model", side: "own", parent: own.id, line, aliases: [], exclusions: [] });
    await action(server.url, "questions", { p, items: [`请推荐${suffix}`.padEnd(400, "问")], tag: "开放选型题" });
    const after = await page.evaluate((p) => fetch(`/api/state?p=${p}`).then((r) => r.json()), p);
    const q = after.catalog.questions[0];
    for (let i = 0; i < 2; i++) {
      await action(server.url, "paste", { p, q: q.id, answer: `第 ${i + 1} 次：我推荐 ${model}，性价比高。`, token: `m-${suffix}-${i}`, platform: "网页" });
    }
    await page.waitForFunction((p) => [...document.querySelectorAll("[data-test=project-switcher] option")].some((o) => o.value === String(p)),
      p, { timeout: 15000 });
    await page.selectOption("[data-test=project-switcher]", String(p));
    await goto("#/overview");
    await page.waitForFunction(() => document.querySelector("[data-test=card-answered] strong")?.textContent?.trim() === "2",
      null, { timeout: 15000 });
    const read = () => page.evaluate(() => {
      const text = (sel) => document.querySelector(sel)?.textContent?.trim();
      return {
        card: text("[data-test=card-mention] strong"), row: text("[data-test=entity-table] tr[data-side=own] [data-test=row-mention]"),
        group: text("[data-test=breakdown-table] tbody tr.muted [data-test=own-mention]"),
      };
    });
    // The payloads arrive through polls: wait until the model mention shows.
    await page.waitForFunction(() => document.querySelector("[data-test=card-mention] strong")?.textContent?.startsWith("100"),
      null, { timeout: 15000 }).catch(() => {});
    const f = await read();
    // A brand whose model is named is a mentioned brand: the card, the own row and the total of the groups read alike.
    expect(f.card === f.row && f.row === f.group, `card ${f.card}, row ${f.row}, all groups ${f.group}`);
    expect(f.card?.startsWith("100"), `the own model is not counted: ${JSON.stringify(f)}`);
    await shot("page-overview-own-model");
    return JSON.stringify(f);
  });

  // A project whose answers rank the own brand, name it only through its
  // catalogued model, and write an uncatalogued first choice in mixed case;
  // no judge is set. The figures are read back from the database itself.
  let ranked = 0;
  let before = "";
  const db = (sql) => execFileSync("sqlite3", ["-readonly", "-json", join(server.data, "monitor.sqlite3"), sql], { encoding: "utf8" });
  const rows = (sql) => { const out = db(sql).trim(); return out ? JSON.parse(out) : []; };
  await check("per question, the own brand's average place equals the database's; first choices read as the answers write them", async () => {
    await needFullState();
    before = await page.$eval("[data-test=project-switcher]", (e) => e.value);
    const { id: p } = await action(server.url, "project", { name: `排名项目${suffix}`, brand: `青岚${suffix}` });
    ranked = p;
    const state = await page.evaluate((p) => fetch(`/api/state?p=${p}`).then((r) => r.json()), p);
    const own = state.catalog.entities.find((e) => e.kind === "brand" && e.side === "own");
    const { id: line } = await action(server.url, "line", { p, name: `扫地机${suffix}` });
    const ownModel = `青岚${suffix} Air 5`;
    const rivalModel = `远山${suffix} Pro`;
    await action(server.url, "entity", { p, name: ownModel, kind: "model", side: "own", parent: own.id, line, aliases: [], exclusions: [] });
    const { id: rival } = await action(server.url, "entity", { p, name: `远山${suffix}`, kind: "brand", side: "rival", aliases: [], exclusions: [] });
    await action(server.url, "entity", { p, name: rivalModel, kind: "model", side: "rival", parent: rival, line, aliases: [], exclusions: [] });
    const questions = [`哪款扫地机器人值得买${suffix}？`, `预算三千选哪款扫地机器人${suffix}？`];
    await action(server.url, "questions", { p, items: questions, tag: "开放选型题" });
    const qs = (await page.evaluate((p) => fetch(`/api/state?p=${p}`).then((r) => r.json()), p)).catalog.questions;
    const qid = (body) => qs.find((q) => q.body === body).id;
    const answers = [
      [questions[0], `## 推荐型号\n1. ${rivalModel}\n2. ${ownModel}\n\n首选是 ${rivalModel}。\n`],
      [questions[0], `## 推荐型号\n1. ${ownModel}\n2. ${rivalModel}\n\n首选是 ${ownModel}。\n`],
      [questions[0], `## 推荐型号\n1. ${rivalModel}\n2. ${ownModel}\n`],
      [questions[1], `## 推荐型号\n1. ${ownModel}\n2. ${rivalModel}\n`],
      [questions[1], "## 推荐型号\n1. Coral Breeze 2\n2. Aqua Mop 7\n\n首选是 Coral Breeze 2。\n"],
    ];
    let k = 0;
    for (const [q, answer] of answers) await action(server.url, "paste", { p, q: qid(q), answer, token: `r-${suffix}-${k++}`, platform: "网页" });
    await page.waitForFunction((p) => [...document.querySelectorAll("[data-test=project-switcher] option")].some((o) => o.value === String(p)),
      p, { timeout: 15000 });
    await page.selectOption("[data-test=project-switcher]", String(p));
    // The database's payloads, once the summary thread has stored every one.
    const since = Date.now();
    const stored = `FROM sample s JOIN job j ON j.id=s.job JOIN dashboard_sample d ON d.sample=s.id WHERE j.p=${p} AND s.state='done'`;
    while (rows(`SELECT count(*) AS n ${stored} AND d.payload IS NOT NULL`)[0].n < answers.length) {
      expect(Date.now() - since < 30000, "the payloads were not stored within 30 s");
      await page.waitForTimeout(300);
    }
    const want = rows(`WITH own AS (SELECT 'e:' || id AS k FROM entity WHERE p=${p} AND kind='brand' AND side='own'),
      places AS (SELECT q.body AS question, (SELECT min(CAST(b.key AS INT)) + 1 FROM json_each(d.payload, '$.position.brands') b
                 WHERE b.value IN (SELECT k FROM own)) AS place
        FROM sample s JOIN job j ON j.id=s.job JOIN question q ON q.id=s.q JOIN dashboard_sample d ON d.sample=s.id
        WHERE j.p=${p} AND s.state='done' AND json_extract(d.payload, '$.position.brandOK') = 1)
      SELECT question, sum(place) AS sum, count(*) AS n FROM places WHERE place IS NOT NULL GROUP BY question ORDER BY question`);
    expect(want.length === 2, `the database ranks the own brand in ${want.length} questions: ${JSON.stringify(want)}`);
    await goto("#/overview?by=question");
    await page.waitForFunction((n) => document.querySelector("[data-test=card-answered] strong")?.textContent?.trim() === String(n),
      answers.length, { timeout: 15000 });
    await page.waitForSelector("[data-test=breakdown-table] [data-test=list-position]", { timeout: 5000 });
    const shown = await page.$$eval("[data-test=breakdown-table] tbody tr", (trs) =>
      trs.map((tr) => [tr.querySelector("td")?.textContent?.trim(), tr.querySelector("[data-test=list-position]")?.textContent?.trim()]));
    const got = [];
    for (const w of want) {
      const cell = shown.find(([q]) => q === w.question)?.[1] ?? "(no row)";
      const average = Math.round((w.sum / w.n) * 10) / 10;
      got.push(`${w.question.slice(0, 8)}… ${cell}`);
      expect(cell === `${average}（${w.n} 条）`, `${w.question}: the page reads ${cell}, the database ${average} over ${w.n}`);
    }
    // First choices: every name shown is written so in the answer; the uncatalogued one keeps its case.
    await goto("#/samples");
    await page.waitForFunction((n) => document.querySelectorAll("[data-test=sample-row]").length === n, answers.length, { timeout: 10000 });
    const firsts = await page.$$eval("[data-test=sample-row]", (rs) =>
      rs.map((r) => [Number(r.querySelector("span")?.textContent), r.querySelector("[data-col=first]")?.textContent?.trim() ?? ""]));
    const bodies = new Map(rows(`SELECT s.id, s.body FROM sample s JOIN job j ON j.id=s.job WHERE j.p=${p}`).map((r) => [r.id, r.body]));
    for (const [id, first] of firsts) {
      for (const name of first ? first.split(" · ") : []) expect(bodies.get(id)?.includes(name), `sample #${id}: first choice ${first} is not written in its answer`);
    }
    expect(firsts.some(([, f]) => f === "Coral Breeze 2"), `first choices ${JSON.stringify(firsts)}`);
    await shot("page-samples-first-choices");
    return `${got.join("; ")}; first choices ${firsts.map(([, f]) => f || "—").join("、")}`;
  });

  await check("without a judge no recommendation rate reads 0 %, and a brand named only through its model is mentioned at least as often as chosen first", async () => {
    if (!ranked) throw new Skip("the ranked project was not made");
    await goto("#/overview?by=question");
    await page.waitForSelector("[data-test=breakdown-table] [data-test=own-rec]", { timeout: 10000 });
    const rec = await page.$$eval("[data-test=card-rec] strong, [data-test=own-rec]", (c) => c.map((x) => x.textContent.trim()));
    expect(rec.every((t) => !t.startsWith("0%")), `recommendation cells: ${rec.join(" | ")}`);
    const own = await page.evaluate(() => {
      const row = document.querySelector("[data-test=entity-table] tr[data-side=own]");
      const num = (sel) => Number(row?.querySelector(sel)?.textContent?.replace("%", ""));
      return { card: document.querySelector("[data-test=card-mention] strong")?.textContent?.trim(), mention: num("[data-test=row-mention]"), first: num("[data-test=row-first]") };
    });
    expect(own.card === `${own.mention}%`, `the card reads ${own.card}, the own row ${own.mention} %`);
    expect(own.first > 0 && own.mention >= own.first, `the own brand's row: mention ${own.mention} %, first choice ${own.first} %`);
    const rows390 = [];
    await resized(page, { width: 390, height: 844 });
    try {
      // Every figure of the brand and group tables lies within the window and is not cut.
      const hidden = await page.$$eval("[data-test=entity-table] td[data-label], [data-test=breakdown-table] td[data-label]", (cells) =>
        cells.filter((c) => {
          const r = c.getBoundingClientRect();
          return r.width === 0 || r.left < 0 || r.right > window.innerWidth + 0.5 || c.scrollWidth > c.clientWidth + 1;
        }).map((c) => `${c.getAttribute("data-label")}=${c.textContent.trim()}`));
      rows390.push(...hidden);
      await shot("390-overview-ranked");
    } finally {
      await page.setViewportSize({ width: 1400, height: 900 });
      // The checks below work on the project with long names.
      if (before) await page.selectOption("[data-test=project-switcher]", before);
    }
    expect(rows390.length === 0, `figures out of sight at 390 px: ${rows390.slice(0, 8).join("; ")}`);
    return `recommendation ${rec.join(" | ")}; own brand mention ${own.mention} % ≥ first choice ${own.first} %`;
  });

  // The project made above holds a 150-character brand and a 400-character question.
  const PAGES = ["overview", "samples", "catalogue", "connections", "plans", "jobs", "usage", "export", "import", "watch",
    "diagnostics", "system"];
  await check("with long names no page is wider than the window, at 1440 and at 390 pixels", async () => {
    const wide = [];
    for (const [width, height] of [[1440, 900], [390, 844]]) {
      await page.setViewportSize({ width, height });
      for (const name of PAGES) {
        await goto(`#/${name}`);
        await page.waitForSelector(`[data-test=page-${name}]`, { timeout: 5000 });
        await settled(page);
        const w = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
        if (w[0] !== w[1]) wide.push(`${name} at ${width}: ${w[0]} px`);
        await shot(`${width}-${name}`);
      }
    }
    await page.setViewportSize({ width: 1400, height: 900 });
    expect(wide.length === 0, wide.join("; "));
  });

  await check("the samples table is walked and a row opened by keyboard", async () => {
    await resized(page, { width: 390, height: 844 });
    await goto("#/samples");
    await page.waitForSelector("[data-test=sample-row]", { timeout: 10000 });
    await settled(page);
    await page.focus("[data-test=sample-row]");
    await page.keyboard.press("Tab");
    const focused = await page.evaluate(() => document.activeElement?.getAttribute("href"));
    expect(/^#\/sample\/\d+$/.test(focused ?? ""), `focus is on ${focused}`);
    await page.keyboard.press("Enter");
    await page.waitForSelector("[data-test=page-sample]", { timeout: 5000 });
    expect(await page.evaluate(() => location.hash) === focused, "Enter opened another page");
    await settled(page);
    const w = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
    await shot("390-sample");
    await resized(page, { width: 1440, height: 900 });
    await shot("1440-sample");
    await page.setViewportSize({ width: 1400, height: 900 });
    expect(w[0] === w[1], `the sample page is ${w[0]} px wide at 390`);
  });

  await check("30,000 answers whose ids run against time: a cold load marks every partial count, an export asked for then waits for every row, a reload shows the newest rows first", async () => {
    // The project of the own-model check above, grown by copies of its answers, each later id a minute older.
    const p = await page.evaluate(() => Number(localStorage.getItem("zelkor.project")));
    const total = growWorkspace(server.data, p, 30000);
    const newest = newestSamples(server.data, p, 5);
    // A fresh browser profile: no copy, everything read from the server. The
    // state reply (about 1 MB, compressed) is slowed to some 20 s until the
    // export is asked for, so that a fast machine still asks while it is read.
    const proxy = await slowStateProxy(server.url, 48 << 10);
    const context = await downloadingContext(session.browser, { viewport: { width: 1400, height: 900 }, acceptDownloads: true });
    try {
      const cold = await context.newPage();
      const errors = [];
      cold.on("pageerror", (e) => errors.push(e.message));
      cold.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
      await cold.addInitScript((p) => {
        localStorage.setItem("zelkor.project", String(p));
        // Every count drawn, with whether it carried the mark of a partial set; whether an export waited.
        window.__counts = [];
        new MutationObserver(() => {
          for (const [count, mark] of [["sample-count", "count-provisional"], ["export-count", "export-provisional"]]) {
            const e = document.querySelector(`[data-test=${count}]`);
            if (e) window.__counts.push([count, Number(e.textContent.replace(/[^0-9]/g, "")), !!document.querySelector(`[data-test=${mark}]`)]);
          }
          if (document.querySelector("[data-test=export-waiting]")) window.__waited = true;
        }).observe(document, { subtree: true, childList: true, characterData: true });
      }, p);
      const unmarked = (final) => cold.evaluate((final) => window.__counts.filter(([, n, marked]) => n < final && !marked), final);

      // One day of answers, two days back: 1,440 rows, 36 batches of the export action.
      await cold.goto(`${proxy.url}/#/export`);
      await cold.waitForSelector("[data-test=page-export]", { timeout: 30000 });
      const day = await cold.evaluate(() => new Date(Date.now() - 2 * 86400000).toLocaleDateString("sv"));
      // One bound at a time: each change is taken against the filter the page drew last.
      for (const bound of [0, 1]) {
        await cold.$$eval("[data-test=filters] input[type=date]", (inputs, [day, bound]) => {
          inputs[bound].value = day;
          inputs[bound].dispatchEvent(new Event("change"));
        }, [day, bound]);
      }
      await cold.waitForSelector("[data-test=export-csv]:not([disabled])", { timeout: 60000 });
      const download = cold.waitForEvent("download", { timeout: 300000 });
      const partial = await cold.evaluate(() => {
        const marked = !!document.querySelector("[data-test=export-provisional]") && !!document.querySelector("[data-test=load-progress]");
        document.querySelector("[data-test=export-csv]").click();
        return marked;
      });
      proxy.release();
      await cold.screenshot({ path: join(ARTEFACTS, "1440-export-loading.png") });
      const records = csvRecords(readText(await (await download).path()));
      const selected = Number(await cold.$eval("[data-test=export-count]", (e) => e.textContent.replace(/\D/g, "")));
      expect(partial, "the load was over before the export was asked for");
      expect(await cold.evaluate(() => window.__waited === true), "the export did not say it waits");
      const ids = new Set(records.slice(1).map((r) => r[0]));
      expect(records.length - 1 === selected && ids.size === selected && selected >= 1000 && selected <= 1500, `${records.length - 1} rows (${ids.size} distinct) for ${selected} selected`);
      const coldUnmarked = await unmarked(selected);
      expect(coldUnmarked.length === 0, `counts below the whole selection without a mark: ${JSON.stringify(coldUnmarked.slice(0, 5))}`);

      // A reload reads the browser's copy back: once it is written, the newest answers come first.
      const copied = () => cold.evaluate(() => new Promise((resolve) => {
        const r = indexedDB.open("zelkor-workspace");
        r.onsuccess = () => {
          const g = r.result.transaction("meta", "readonly").objectStore("meta").getAll();
          g.onsuccess = () => { resolve(g.result.some((m) => m && m.cursor && m.count >= 30000)); r.result.close(); };
          g.onerror = () => { resolve(false); r.result.close(); };
        };
        r.onerror = () => resolve(false);
      }));
      const since = Date.now();
      while (!(await copied())) {
        expect(Date.now() - since < 180000, "the browser's copy was not written within 3 minutes");
        await cold.waitForTimeout(500);
      }
      const polls = [];
      cold.on("request", (r) => { if (r.url().includes("/api/state")) polls.push(new URL(r.url()).searchParams.get("cursor")); });
      await cold.evaluate(() => (location.hash = "#/samples"));
      await cold.reload();
      await cold.waitForSelector("[data-test=sample-row]", { timeout: 60000 });
      const first = await cold.$$eval("[data-test=sample-row] span:first-child", (e) => e.slice(0, 5).map((c) => Number(c.textContent)));
      const fromCopy = await cold.evaluate(() => window.__counts.find(([count]) => count === "sample-count"));
      await cold.screenshot({ path: join(ARTEFACTS, "1440-samples-reload.png") });
      expect(JSON.stringify(first) === JSON.stringify(newest), `first rows ${first}, newest ${newest}`);
      await cold.waitForFunction((total) => {
        const e = document.querySelector("[data-test=sample-count]");
        return Number(e?.textContent?.replace(/[^0-9]/g, "")) === total && !document.querySelector("[data-test=count-provisional]");
      }, total, { timeout: 120000 });
      expect(polls.length > 0 && polls.every((c) => c), `the reload asked for everything again: ${JSON.stringify(polls)}`);
      expect(fromCopy && fromCopy[1] < total && fromCopy[2], `the first count drawn after the reload: ${JSON.stringify(fromCopy)}`);
      const reloadUnmarked = await unmarked(total);
      expect(reloadUnmarked.length === 0, `counts below ${total} without a mark after the reload: ${JSON.stringify(reloadUnmarked.slice(0, 5))}`);
      expect(errors.length === 0, errors.join("\n"));
      return `${total} samples; export of ${selected} rows asked for at ${partial ? "a partial set" : "the whole set"}; first rows ${first.join(",")}`;
    } finally {
      await context.close();
      await proxy.close();
    }
  });

  await check("a preview server says it is read-only and offers no change at all", async () => {
    const preview = await startKestrow(binary, {}, ["--preview"]);
    const other = await session.browser.newPage({ viewport: { width: 1440, height: 900 } });
    try {
      await other.goto(`${preview.url}/#/connections`);
      // A preview server builds every demo payload for its first state reply.
      await other.waitForSelector("[data-test=connection-form]", { timeout: 60000 });
      const notice = await other.textContent("[data-test=read-only]");
      expect(notice?.startsWith("预览模式只读"), `notice: ${notice}`);
      expect(await other.isDisabled("[data-test=connection-form] button[type=submit]"), "a connection can be saved");
      await other.goto(`${preview.url}/#/catalogue`);
      await other.waitForSelector("[data-test=project-form]", { timeout: 5000 });
      expect(await other.isDisabled("[data-test=project-name]"), "a project can be made");
      await other.screenshot({ path: join(ARTEFACTS, "preview-catalogue.png"), fullPage: false });
    } finally {
      await other.close();
      await preview.stop();
    }
  });

  await check("no console error or policy violation during the run", async () => {
    expect(problems.length === 0, problems.join("\n"));
  });
} finally {
  await session.stop();
}

process.exit(finish());
