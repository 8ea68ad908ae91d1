// A tab of an earlier build left open on the same profile holds the
// browser's copy at its older version, and never lets go of it: the browser
// then keeps every open of the newer version waiting, the page's own and
// its workers' alike. The workspace must load from the server as a fresh
// profile does, and poll, and once that tab is closed a reload must read the
// copy again. Two ways in: a remembered project, whose copy the page reads
// itself first, and a first visit, where the stream worker is the first to
// open it (while the reply is read).
import { launch, startKestrow } from "./lib.mjs";
import { runner, setup } from "./checks.mjs";

const { binary } = setup();
const { check, finish } = runner();
const server = await startKestrow(binary);
const { browser, close } = await launch();
// Bounds of waiting for a state the check asserts, not of how fast it comes.
const LOAD_MS = 20000;
const COPY_MS = 60000;

// The samples page once every sample is held: its "共 N 条" and the rows it shows.
async function samplesPage(page) {
  await page.waitForFunction(() => {
    const count = document.querySelector("[data-test=sample-count]");
    return count && !document.querySelector("[data-test=provisional], [data-test=count-provisional]") &&
      document.querySelectorAll("[data-test=sample-row]").length > 0;
  }, null, { timeout: LOAD_MS });
  return page.evaluate(() => ({
    count: document.querySelector("[data-test=sample-count]").textContent.trim(),
    rows: [...document.querySelectorAll("[data-test=sample-row]")].map((r) => r.innerText.replace(/\s+/g, " ")),
  }));
}

// The queries of the workspace's state polls, as sent, each with the number of the document that sent it.
function statePolls(page) {
  const polls = [];
  let doc = 0;
  page.on("framenavigated", (f) => {
    if (f === page.mainFrame()) doc++;
  });
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.pathname === "/api/state") polls.push({ doc, query: Object.fromEntries(u.searchParams) });
  });
  return polls;
}

// Whether the origin's copy has metadata with a cursor (opened at whatever version it stands).
function copyHasCursor(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const r = indexedDB.open("zelkor-workspace");
    r.onerror = () => resolve(false);
    r.onsuccess = () => {
      const db = r.result;
      if (!db.objectStoreNames.contains("meta")) {
        db.close();
        return resolve(false);
      }
      const g = db.transaction("meta", "readonly").objectStore("meta").getAll();
      g.onsuccess = () => { resolve(g.result.some((m) => m && m.cursor)); db.close(); };
      g.onerror = () => { resolve(false); db.close(); };
    };
  }));
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

try {
  const reference = await (async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.goto(`${server.url}/#/samples`);
      return await samplesPage(page);
    } finally {
      await context.close();
    }
  })();
  const project = await (await fetch(`${server.url}/api/state`)).json().then((s) => s.project);

  for (const [way, remembered] of [["a remembered project (the page reads the copy first)", true], ["a first visit (the stream worker opens the copy first)", false]]) {
    await check(`a copy held at an older version by another tab: ${way}`, async () => {
      const context = await browser.newContext();
      try {
        const old = await context.newPage();
        await old.goto(`${server.url}/healthz`);
        await old.evaluate(({ p, remembered }) => new Promise((resolve, reject) => {
          if (remembered) localStorage.setItem("zelkor.project", String(p));
          const r = indexedDB.open("zelkor-workspace", 1);
          r.onsuccess = () => resolve((window.held = r.result) && null);
          r.onerror = () => reject(r.error);
        }), { p: project, remembered });
        const page = await context.newPage();
        const polls = statePolls(page);
        const opened = Date.now();
        await page.goto(`${server.url}/#/samples`);
        const shown = await samplesPage(page).catch((e) => {
          throw new Error(`no rows within ${LOAD_MS} ms (${polls.length} polls): ${e.message.split("\n")[0]}`);
        });
        const took = Date.now() - opened;
        if (!same(shown, reference)) throw new Error(`${shown.count}, ${shown.rows.length} rows; a fresh profile: ${reference.count}, ${reference.rows.length} rows`);
        // Polling as usual: the next poll comes.
        const before = polls.length;
        for (const end = Date.now() + LOAD_MS; polls.length <= before && Date.now() < end; ) await page.waitForTimeout(100);
        if (polls.length <= before) throw new Error(`no poll after the first ${before}`);

        await old.close();
        // The copy is whole once it has a cursor; this page alone writes it.
        let written = false;
        for (const end = Date.now() + COPY_MS; !written && Date.now() < end; ) {
          written = await copyHasCursor(page);
          if (!written) await page.waitForTimeout(250);
        }
        if (!written) throw new Error(`the copy was not written within ${COPY_MS / 1000} s of the older tab closing`);
        const reloaded = polls[polls.length - 1].doc + 1;
        await page.reload();
        const again = await samplesPage(page);
        const first = polls.find((p) => p.doc === reloaded)?.query;
        if (!first?.cursor) throw new Error(`the reload's first poll sends no cursor: it did not read the copy (${JSON.stringify(first)})`);
        if (!same(again, reference)) throw new Error(`after the reload: ${again.count}, ${again.rows.length} rows; a fresh profile: ${reference.count}`);
        return `${shown.count} in ${took} ms; the reload read the copy`;
      } finally {
        await context.close();
      }
    });
  }
} finally {
  await close();
  await server.stop();
}
process.exit(finish());
