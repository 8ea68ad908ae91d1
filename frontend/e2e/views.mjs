// End-to-end run of the analyst's views on the demo workspace: the period
// presets with the previous period beside the current one, the breakdown by
// model version, a chart point opened from the keyboard, and the effect of the
// demo's recorded content change. Screenshots go to frontend/artefacts/.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { resized, settled, startKestrow, startSession, unshaded, watchedPage } from "./lib.mjs";
import { expect, runner, setup } from "./checks.mjs";

const { binary, artefacts } = setup();
const session = await startSession(binary);
const { server, page, problems } = session;
const { check, finish } = runner(async (name) => shot(`views-failed-${name.slice(0, 24).replace(/\W+/g, "-")}`));
const shot = (name) => page.screenshot({ path: join(artefacts, `${name}.png`), fullPage: true });
const goto = (route) => page.evaluate((r) => (location.hash = r), route);
const width = () => page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);

try {
  await page.goto(`${server.url}/`);
  await page.waitForSelector("[data-test=page-overview]", { timeout: 15000 });
  await page.waitForFunction(() => Number(document.querySelector("[data-test=card-answered] strong")?.textContent?.replace(/\D/g, "")) > 0,
    null, { timeout: 15000 });

  await check("a rolling period shows the previous one beside it, and the breakdown splits by model version", async () => {
    await page.click("[data-test=preset-7d]");
    await page.waitForSelector("[data-test=period-table] tbody tr", { timeout: 5000 });
    const legend = await page.locator("[data-test=trend-chart] [data-test=chart-data] thead").textContent();
    expect(legend.includes("（上期）"), `no previous-period series: ${legend}`);
    await page.click("[data-test=breakdown-channel]");
    await page.click("[data-test=breakdown-model]");
    const groups = await page.locator("[data-test=breakdown-table] tbody tr").count();
    expect(groups >= 2, `only ${groups} rows in the model breakdown`);
    return `${groups - 1} model versions`;
  });

  await check("every column of the period table says what it holds, and the own mention reads alike on the card and in every table", async () => {
    const heads = await page.$$eval("[data-test=period-table] th", (th) => th.map((h) => [h.textContent.trim(), h.getAttribute("title") ?? ""]));
    const bare = heads.filter(([, t]) => !t).map(([h]) => h);
    expect(heads.length === 13 && bare.length === 0, `period table headers without a title: ${bare.join("、")} (of ${heads.length})`);
    const mention = await page.evaluate(() => {
      const text = (sel) => document.querySelector(sel)?.textContent?.trim() ?? "";
      const own = "tr[data-side=own]";
      return {
        card: text("[data-test=card-mention] span"), value: text("[data-test=card-mention] strong"),
        row: text(`[data-test=entity-table] ${own} [data-test=row-mention]`),
        period: text(`[data-test=period-table] ${own} td:nth-child(2)`),
        group: [...document.querySelectorAll("[data-test=breakdown-table] thead th")].map((h) => h.textContent.trim()).find((h) => h.includes("提及率")),
        periodHead: text("[data-test=period-table] thead th[colspan]"),
      };
    });
    // The card counts an answer naming any own brand, so it is at least the first own row; that row reads the same in both tables.
    expect(parseFloat(mention.value) >= parseFloat(mention.row) && mention.row === mention.period,
      `card ${mention.value}, brand row ${mention.row}, period table ${mention.period}`);
    expect(mention.card === mention.group && mention.card.endsWith(mention.periodHead), `names: ${JSON.stringify(mention)}`);
    return `${mention.card} ${mention.value}`;
  });

  await check("the overview's period, granularity, trend figure and breakdown survive a reload", async () => {
    await page.click("[data-test=unit-hour]");
    await page.click("[data-test=trend-voice]");
    await page.click("[data-test=breakdown-question]");
    await page.waitForSelector("[data-test=breakdown-table] [data-test=list-position]", { timeout: 5000 });
    const hash = await page.evaluate(() => location.hash);
    expect(["period=7d", "unit=hour", "figure=voice", "by=question"].every((p) => hash.includes(p)), `address ${hash}`);
    await page.reload();
    await page.waitForSelector("[data-test=breakdown-table] [data-test=list-position]", { timeout: 15000 });
    const pressed = await page.$$eval("[data-test=period] [aria-pressed=true], [aria-pressed=true][data-test^=trend-], [aria-pressed=true][data-test^=breakdown-]",
      (b) => b.map((x) => x.getAttribute("data-test")));
    for (const want of ["preset-7d", "unit-hour", "trend-voice", "breakdown-question"]) expect(pressed.includes(want), `after the reload: ${pressed}`);
    const questions = await page.locator("[data-test=breakdown-table] tbody tr").count();
    await shot("views-by-question");
    // Back to the view the next checks expect.
    await page.click("[data-test=trend-mention]");
    await page.click("[data-test=unit-day]");
    return `${questions - 1} questions`;
  });

  await check("a chart point is opened from the keyboard", async () => {
    await page.focus("[data-test=trend-chart] summary");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Tab");
    const focused = await page.evaluate(() => document.activeElement?.getAttribute("data-test"));
    expect(focused === "chart-drill", `focus is on ${focused}`);
    await page.keyboard.press("Enter");
    await page.waitForSelector("[data-test=page-samples]", { timeout: 5000 });
    const drill = await page.locator(".drill").first().textContent();
    expect(drill.includes("提及率"), `drill-down reads ${drill}`);
  });

  await check("the recorded content change shows its effect on the diagnostics page", async () => {
    await goto("#/diagnostics");
    await page.waitForSelector("[data-test=change-effects] tbody tr", { timeout: 10000 });
    const row = await page.locator("[data-test=change-effects] tbody tr").first().textContent();
    expect(/→/.test(row), `effect row: ${row}`);
    return row.replace(/\s+/g, " ").trim();
  });

  await check("every page fits the window at 1440 and at 390 pixels, and whatever scrolls sideways shades its hidden edge", async () => {
    const wide = [];
    const silent = [];
    for (const [w, h] of [[1440, 900], [390, 844]]) {
      await page.setViewportSize({ width: w, height: h });
      for (const name of ["overview", "diagnostics", "samples", "connections", "jobs", "plans", "usage", "export", "system"]) {
        await goto(`#/${name}`);
        await page.waitForSelector(`[data-test=page-${name}]`, { timeout: 5000 });
        await settled(page);
        const [scroll, client] = await width();
        if (scroll !== client) wide.push(`${name} at ${w}: ${scroll} px`);
        for (const e of await unshaded(page)) silent.push(`${name} at ${w}: ${e}`);
        // No card line that is a label alone, and no header item alone on a row of its own.
        const loose = await page.evaluate(() => {
          const out = [];
          for (const td of document.querySelectorAll("table.cards-narrow td[data-label]")) {
            if (td.offsetParent && !td.textContent.trim() && getComputedStyle(td).display === "block") out.push(`empty ${td.getAttribute("data-label")}`);
          }
          const bar = document.querySelector(".top");
          const account = bar?.querySelector(".account")?.getBoundingClientRect();
          const brand = bar?.firstElementChild?.getBoundingClientRect();
          if (innerWidth > 900 && account && brand && account.top >= brand.bottom) out.push("the account on a header row of its own");
          return out;
        });
        for (const l of loose) silent.push(`${name} at ${w}: ${l}`);
        await shot(`views-${w}-${name}`);
        if (name === "overview") await page.locator("[data-test=trend-chart] [data-test=chart]").screenshot({ path: join(artefacts, `views-${w}-trend.png`) });
      }
    }
    expect(wide.length === 0, wide.join("; "));
    expect(silent.length === 0, `unmarked scrolling or loose items: ${silent.join("; ")}`);
  });

  await check("over the whole period, each question's average place of the own brand equals the database's", async () => {
    await page.setViewportSize({ width: 1400, height: 900 });
    await goto("#/overview");
    await page.click("[data-test=preset-all]");
    await page.click("[data-test=breakdown-question]");
    await page.waitForSelector("[data-test=breakdown-table] [data-test=list-position]", { timeout: 10000 });
    const p = await page.$eval("[data-test=project-switcher]", (e) => Number(e.value));
    // Read from the stored payloads with SQLite's own JSON functions, not through the page's code.
    const sql = `WITH own AS (SELECT 'e:' || id AS k FROM entity WHERE p=${p} AND kind='brand' AND side='own'),
      places AS (SELECT q.body AS question, (SELECT min(CAST(b.key AS INT)) + 1 FROM json_each(d.payload, '$.position.brands') b
                 WHERE b.value IN (SELECT k FROM own)) AS place
        FROM sample s JOIN job j ON j.id=s.job JOIN question q ON q.id=s.q JOIN dashboard_sample d ON d.sample=s.id
        WHERE j.p=${p} AND s.state='done' AND json_extract(d.payload, '$.position.brandOK') = 1)
      SELECT question, sum(place) AS sum, count(*) AS n FROM places WHERE place IS NOT NULL GROUP BY question`;
    const out = execFileSync("sqlite3", ["-readonly", "-json", join(server.data, "monitor.sqlite3"), sql], { encoding: "utf8" }).trim();
    const want = out ? JSON.parse(out) : [];
    expect(want.length > 0, "the demo's answers rank the own brand nowhere");
    const shown = new Map(await page.$$eval("[data-test=breakdown-table] tbody tr", (trs) =>
      trs.map((tr) => [tr.querySelector("td")?.textContent?.trim(), tr.querySelector("[data-test=list-position]")?.textContent?.trim()])));
    const wrong = want.map((w) => [w.question, `${Math.round((w.sum / w.n) * 10) / 10}（${w.n} 条）`, shown.get(w.question)])
      .filter(([, expected, cell]) => cell !== expected);
    expect(wrong.length === 0, `questions whose cell differs from the database: ${JSON.stringify(wrong.slice(0, 3))}`);
    await shot("views-by-question-all");
    return `${want.length} questions with ranked answers, e.g. ${shown.get(want[0].question)}`;
  });

  await check("the demo's first screen labels the trend's first and last day at both widths", async () => {
    await goto("#/overview");
    await page.click("[data-test=preset-all]");
    await page.click("[data-test=unit-day]");
    await page.click("[data-test=trend-mention]");
    await page.waitForSelector("[data-test=trend-chart] [data-test=chart] canvas", { timeout: 10000 });
    // The axis is drawn on the canvas: its first and last days are those of the chart's data table, looked at in the screenshots.
    const days = await page.$$eval("[data-test=trend-chart] [data-test=chart-data] tbody th", (th) => th.map((x) => x.textContent.trim()));
    for (const [w, h] of [[1440, 900], [390, 844]]) {
      await resized(page, { width: w, height: h });
      await page.locator("[data-test=trend-chart] [data-test=chart]").screenshot({ path: join(artefacts, `views-${w}-demo-trend-axis.png`) });
    }
    await page.setViewportSize({ width: 1400, height: 900 });
    return `${days[0]} … ${days.at(-1)}, ${days.length} days`;
  });

  await check("the demo's jobs page shows the 加测 form on the first screen at 1440 × 900", async () => {
    await resized(page, { width: 1440, height: 900 });
    await goto("#/jobs");
    await page.waitForSelector("[data-test=job-row]", { timeout: 10000 });
    await settled(page);
    await page.evaluate(() => window.scrollTo(0, 0));
    const at = await page.evaluate(() => ({
      rows: document.querySelectorAll("[data-test=job-row]").length,
      bottom: document.querySelector("[data-test=followup-form]").getBoundingClientRect().bottom,
    }));
    await shot("views-1440-demo-jobs");
    await page.setViewportSize({ width: 1400, height: 900 });
    await goto("#/overview");
    expect(at.bottom <= 900, `the form ends ${Math.round(at.bottom)} px down, below the first screen, under ${at.rows} jobs`);
    return `${at.rows} jobs, the form ends ${Math.round(at.bottom)} px down`;
  });

  await check("an overview switched to weekly bins presses 按周 and says why", async () => {
    // Two years back from the demo's days: more days than a chart holds.
    await goto("#/overview?from=2025-01-01");
    await page.waitForSelector("[data-test=unit-coarsened]", { timeout: 10000 });
    const shown = async () => page.evaluate(() => ({
      pressed: [...document.querySelectorAll("[data-test^=unit-][aria-pressed=true]")].map((b) => b.getAttribute("data-test")),
      note: document.querySelector("[data-test=unit-coarsened]")?.textContent?.trim() ?? "",
      asked: new URLSearchParams(location.hash.split("?")[1] ?? "").get("unit"),
    }));
    for (const [w, h] of [[1440, 900], [390, 844]]) {
      await resized(page, { width: w, height: h });
      const now = await shown();
      expect(JSON.stringify(now.pressed) === JSON.stringify(["unit-week"]) && now.note === "时间跨度较长，已改为按周" && now.asked === null,
        `${w} px: ${JSON.stringify(now)}`);
      await page.locator("[data-test=period]").scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(artefacts, `views-${w}-weekly-bins.png`) });
    }
    await page.setViewportSize({ width: 1400, height: 900 });
    await goto("#/overview");
    return "按周 pressed, 时间跨度较长，已改为按周";
  });

  await check("a preview's system page says it shows no listening address instead of an empty one", async () => {
    const preview = await startKestrow(binary, {}, ["--preview"]);
    const { page: other, problems: seen } = await watchedPage(session.browser);
    try {
      await other.goto(`${preview.url}/#/system`);
      await other.waitForSelector("[data-test=page-system]", { timeout: 15000 });
      const line = (await other.locator("[data-test=page-system] p.muted").first().textContent()).replace(/\s+/g, " ").trim();
      expect(!/监听\s*:|: ·/.test(line) && line.includes("预览模式"), `the network line reads ${line}`);
      await other.screenshot({ path: join(artefacts, "views-preview-system.png"), fullPage: true });
      expect(seen.length === 0, seen.join("\n"));
      return line;
    } finally {
      await other.close();
      await preview.stop();
    }
  });

  await check("a preview's jobs tell the calls its usage page lists: settled, unpriced and of unknown outcome", async () => {
    const preview = await startKestrow(binary, {}, ["--preview"]);
    const { page: other, problems: seen } = await watchedPage(session.browser);
    try {
      await other.goto(`${preview.url}/#/jobs`);
      // A preview server builds every demo payload for its first state reply.
      await other.waitForSelector("[data-test=job-cost]", { timeout: 60000 });
      const state = await other.evaluate(() => fetch("/api/state").then((r) => r.json()));
      const usage = await other.evaluate((p) => fetch(`/api/usage?p=${p}`).then((r) => r.json()), state.project ?? state.p);
      const jobs = { calls: 0, unpriced: 0, unknown: 0, amount: {} };
      for (const j of state.jobs) {
        const b = j.billing ?? {};
        jobs.calls += b.requests ?? 0;
        jobs.unpriced += b.unknownCharges ?? 0;
        jobs.unknown += b.uncertainCharges ?? 0;
        for (const c of b.charges ?? []) jobs.amount[c.currency] = (jobs.amount[c.currency] ?? 0) + c.amount;
      }
      const report = { calls: 0, unpriced: 0, unknown: 0, amount: {} };
      for (const r of usage.rows) {
        report.calls += r.requests;
        if (r.basis === "unknown") {
          report.unpriced += r.requests;
          report.unknown += r.uncertain;
        } else report.amount[r.currency] = (report.amount[r.currency] ?? 0) + r.amount;
      }
      const round = (m) => Object.fromEntries(Object.entries(m).sort().map(([k, v]) => [k, Math.round(v * 1e6) / 1e6]));
      expect(jobs.calls > 0 && jobs.calls === report.calls && jobs.unpriced === report.unpriced && jobs.unknown === report.unknown &&
        JSON.stringify(round(jobs.amount)) === JSON.stringify(round(report.amount)),
        `jobs ${JSON.stringify({ ...jobs, amount: round(jobs.amount) })}, usage ${JSON.stringify({ ...report, amount: round(report.amount) })}`);

      // What the two pages show: no job without requests, and the unpriced calls alike.
      const cells = await other.$$eval("[data-test=job-cost]", (c) => c.map((x) => x.textContent.replace(/\s+/g, " ").trim()));
      const shownUnpriced = cells.reduce((n, c) => n + Number(/未计价 (\d+) 次/.exec(c)?.[1] ?? 0), 0);
      const shownUnknown = cells.reduce((n, c) => n + Number(/其中 (\d+) 次结果未知/.exec(c)?.[1] ?? 0), 0);
      expect(cells.length === state.jobs.length && !cells.some((c) => c.includes("未发出请求")), `job cost cells: ${cells.join(" | ")}`);
      await other.screenshot({ path: join(artefacts, "views-preview-jobs.png"), fullPage: true });
      await other.evaluate(() => (location.hash = "#/usage"));
      await other.waitForSelector("[data-test=usage-total]", { timeout: 15000 });
      const totals = await other.$$eval("[data-test=usage-total]", (c) => c.map((x) => x.textContent.replace(/\s+/g, " ").trim()));
      const unpricedCard = totals.find((t) => t.startsWith("无法计价的调用")) ?? "";
      expect(unpricedCard.includes(`${shownUnpriced} 次调用`) && unpricedCard.includes(`其中 ${shownUnknown} 次结果未知`),
        `jobs show 未计价 ${shownUnpriced} (unknown ${shownUnknown}); usage shows ${unpricedCard}`);
      expect(seen.length === 0, seen.join("\n"));
      return `${jobs.calls} calls, ${jobs.unpriced} unpriced, ${jobs.unknown} of unknown outcome, ${JSON.stringify(round(jobs.amount))}`;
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
