// End-to-end run of web watches, alerts and diagnostics: the e2e server
// program (kestrow with its watched pages served by this run's loopback stub)
// with a fresh data directory, and headless Chromium. A page is added and
// checked twice (baseline, then a change), its visit opened; the alert rule,
// a post and its event, a content change and the source alignment of a demo
// answer are edited in the browser. Outside text that looks like markup must
// arrive as text. Screenshots go to frontend/artefacts/.
import http from "node:http";
import { join } from "node:path";
import { action, settled, startSession } from "./lib.mjs";
import { expect, runner, setup, Skip } from "./checks.mjs";

const { binary, artefacts } = setup();
let failures = 0;
const { check, finish } = runner(async () => {
  await shot(`failed-watch-${++failures}`);
  console.log("      toasts:", await page.$$eval("[data-test=toast]", (els) => els.map((e) => e.textContent)));
});

// The watched page: its title carries markup (as entities, so the page text
// reader turns it into literal characters); every request gets a new version.
let served = 0;
const stub = http.createServer((req, res) => {
  served++;
  res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
  res.end(`<html><head><title>&lt;img src=x onerror="window.__pwned=1"&gt;测评 ${served}</title></head>` +
    `<body><p>续航十小时的扫地机器人，第 ${served} 版。</p></body></html>`);
});
await new Promise((r) => stub.listen(0, "127.0.0.1", r));
const session = await startSession(binary, { ZELKOR_E2E_PAGES: `watch.example:80=${stub.address().port}` }, () => stub.close());
const { server, page, problems } = session;
page.on("response", async (r) => { if (r.status() >= 400) console.log("      refused:", r.request().method(), r.url(), r.status(), await r.text().catch(() => "")); });
const shot = (name) => page.screenshot({ path: join(artefacts, `${name}.png`), fullPage: true });
const goto = (route) => page.evaluate((r) => (location.hash = r), route);
// Switching projects drops the held state: wait until the page shows the new one.
async function switchTo(p, route, marker) {
  await goto(route);
  await page.selectOption("[data-test=project-switcher]", String(p));
  await page.waitForFunction(() => !document.querySelector(".loading"), null, { timeout: 10000 });
  await page.waitForSelector(`[data-test=${marker}]`, { timeout: 10000 });
}
const textOf = (sel) => page.$eval(sel, (e) => e.textContent ?? "");

try {
  const suffix = String(Date.now()).slice(-6);
  const p = (await action(server.url, "project", { name: `监控${suffix}`, brand: `本方${suffix}` })).id;
  await action(server.url, "questions", { p, items: [`哪款扫地机器人续航最长${suffix}？`, `对照问题${suffix}？`] });

  await check("the watch, diagnostics and system pages load on the demo project without console error", async () => {
    await page.goto(`${server.url}/`);
    await page.waitForSelector("[data-test=page-overview]", { timeout: 15000 });
    let demoSites = 0;
    for (const [route, marker] of [["#/watch", "page-watch"], ["#/diagnostics", "page-diagnostics"], ["#/system", "page-system"]]) {
      await goto(route);
      await page.waitForSelector(`[data-test=${marker}]`, { timeout: 5000 });
      await settled(page);
      if (marker === "page-watch") demoSites = await page.locator("[data-test=sites] tbody tr").count();
      await shot(`${marker}-demo`);
    }
    expect(problems.length === 0, problems.join("\n"));
    return `${demoSites} demo sites`;
  });

  await check("a watched page served on loopback is added, checked twice and its visit read as text", async () => {
    await switchTo(p, "#/watch", "site-form");
    await page.fill("[data-test=site-url]", "http://watch.example/page");
    await page.fill("[data-test=site-period]", "0");
    await page.click("[data-test=site-form] button[type=submit]");
    const row = page.locator("[data-test=sites] tbody tr", { hasText: "watch.example/page" });
    await row.waitFor({ timeout: 10000 });
    await row.locator("[data-test=check]").click();
    await page.waitForFunction(() => document.querySelector("[data-test=last-visit]")?.textContent?.includes("建立基线"), null, { timeout: 15000 });
    await row.locator("[data-test=check]").click();
    await page.waitForFunction(() => document.querySelector("[data-test=last-visit]")?.textContent?.includes("页面变化"), null, { timeout: 15000 });
    await row.getByRole("button", { name: /访问记录/ }).click();
    await page.locator("[data-test=visit]").first().click();
    await page.waitForSelector("[data-test=material-body]", { timeout: 5000 });
    const body = await textOf("[data-test=material-body]");
    expect(body.includes("第 2 版"), `visit body ${JSON.stringify(body)}`);
    const material = await textOf("[data-test=material]");
    expect(material.includes("第 1 版"), "the previous version is not shown beside the visit");
    const html = await page.$eval("[data-test=page-watch]", (e) => e.innerHTML);
    expect(html.includes("&lt;img src=x"), "the page title was not shown as text");
    expect(await page.evaluate(() => document.querySelector("[data-test=page-watch] img") === null && !("__pwned" in window)),
      "markup of the page title became an element");
    await shot("page-watch-visit");
    return `stub served ${served} requests`;
  });

  await check("the alert rule shows the server's message at its field and saves", async () => {
    await page.fill("[data-test=rule-min_n]", "0");
    await page.waitForSelector("[data-test=rule-error]", { timeout: 3000 });
    expect((await textOf("[data-test=rule-error]")) === "数值应在 1 至 10000 之间", "wrong field message");
    expect(await page.isDisabled("[data-test=rule-form] button[type=submit]"), "an invalid rule can be saved");
    await page.fill("[data-test=rule-min_n]", "3");
    await page.check("[data-test=rule-enabled]");
    await page.click("[data-test=rule-form] button[type=submit]");
    await page.waitForFunction(() => document.querySelector("[data-test=rule-text]")?.textContent?.includes("至少有 3 条回答"), null, { timeout: 10000 });
    const stored = await page.evaluate((p) => fetch(`/api/state?p=${p}`).then((r) => r.json()).then((s) => s.rule), p);
    expect(stored.enabled === 1 && stored.min_n === 3, `stored rule ${JSON.stringify(stored)}`);
  });

  await check("a hand-entered post opens an event whose review is saved", async () => {
    const title = `<b>差评</b>${suffix}`;
    await page.fill("[data-test=post-title]", title);
    await page.click("[data-test=post-form] button[type=submit]");
    const row = page.locator("[data-test=articles] tbody tr", { hasText: title });
    await row.waitFor({ timeout: 10000 });
    await row.locator("select").selectOption({ label: "新建事件" });
    const ev = page.locator("[data-test=events] tbody tr", { hasText: title });
    await ev.waitFor({ timeout: 10000 });
    await ev.getByRole("button", { name: "复核" }).click();
    await page.selectOption("[data-test=event-form] select >> nth=0", "已处理");
    await page.selectOption("[data-test=event-form] select >> nth=1", "有依据");
    await page.click("[data-test=event-form] button[type=submit]");
    await page.waitForFunction((t) => [...document.querySelectorAll("[data-test=events] tbody tr")]
      .some((r) => r.textContent.includes(t) && r.textContent.includes("已处理") && r.textContent.includes("有依据")), title, { timeout: 10000 });
    expect(await page.evaluate(() => document.querySelector("[data-test=page-watch] b") === null), "the post title became markup");
    await shot("page-watch-events");
  });

  await check("a content change of the watched page is recorded with its questions", async () => {
    await goto("#/diagnostics");
    await page.waitForSelector("[data-test=change-form]", { timeout: 5000 });
    const form = page.locator("[data-test=change-form]");
    await form.locator("select >> nth=0").selectOption({ label: "http://watch.example/page" });
    await form.locator("input[type=datetime-local]").fill("2026-03-01T08:30");
    // Related and control questions chosen from the library, different ones.
    await form.locator("select[multiple] >> nth=0").selectOption({ index: 0 });
    await form.locator("select[multiple] >> nth=1").selectOption({ index: 1 });
    await page.fill("[data-test=change-note]", "首页改写了续航说明");
    await form.locator("button[type=submit]").click();
    await page.waitForFunction((s) => document.querySelector("[data-test=changes] tbody")?.textContent?.includes(s), "watch.example/page", { timeout: 10000 });
  });

  await check("the source alignment of a demo answer opens beside its cited page", async () => {
    const demo = await page.evaluate(() => fetch("/api/state").then((r) => r.json()));
    const dp = demo.projects.find((x) => x.demo)?.id;
    if (!dp) throw new Skip("no demo project");
    let found = null;
    for (const s of demo.samples.filter((x) => x.state === "done").slice(0, 60)) {
      const a = await page.evaluate(([p, id]) => fetch(`/api/source_alignment?p=${p}&id=${id}`).then((r) => r.json()), [dp, s.id]);
      if (a.rows?.length) {
        found = a;
        break;
      }
    }
    if (!found) throw new Skip("no demo answer cites a registered page");
    await switchTo(dp, "#/diagnostics", "align-sample");
    await page.waitForFunction((id) => !!document.querySelector(`[data-test=align-sample] option[value="${id}"]`), found.sample, { timeout: 10000 });
    await page.selectOption("[data-test=align-sample]", String(found.sample));
    await page.click("text=打开对照");
    await page.waitForSelector("[data-test=align-row]", { timeout: 5000 });
    const excerpt = await textOf("[data-test=sample-excerpts]");
    expect(excerpt.includes(found.rows[0].sampleExcerpts[0]), "the answer's passages are not shown");
    // The demo project is read-only: its verdicts are offered but cannot be saved.
    const form = page.locator("[data-test=review-form]").first();
    expect(await form.locator("input[type=radio][value=逐字引用]").isDisabled(), "the demo's review form is open");
    expect(await form.locator("button[type=submit]").isDisabled(), "the demo's review can be submitted");
    await shot("page-diagnostics-alignment");
  });

  await check("no console error or policy violation during the run", async () => {
    expect(problems.length === 0, problems.join("\n"));
  });
} finally {
  await session.stop();
}
process.exit(finish());
