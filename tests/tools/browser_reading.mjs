// The reference reading of pages and feeds: each case is served over
// loopback, with its own headers and exact bytes, to headless Chromium
// (Debian's, driven by playwright-core as the e2e runs drive it, with a
// Chinese locale), which reports document.characterSet and the text it
// shows; beside that, what each given build's stored_text tool stores for the
// same case. One JSON line per case on standard output.
//
//   python3 tests/tools/corpus_cases.py tests/data/* watch/testdata/* |
//     node tests/tools/browser_reading.mjs [--build name=path/to/stored_text ...] > readings.jsonl
//
// Input lines are "<kind>\t<headers JSON>\t<path>[\t<meta JSON>]", kind "page"
// or "feed"; the meta (language, length, the publisher's text) is passed
// through. A feed is shown to Chromium as a page (its Content-Type replaced by
// text/html, a charset there kept), since an undeclared feed reads as an
// unlabelled page does; its items are then read from the text Chromium decoded.
// `same` says per build whether the stored text is the text Chromium shows
// (white space aside); tests/tools/reading_counts.py sums the lines up.
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { gunzipSync, inflateSync, inflateRawSync } from "node:zlib";

const require = createRequire(new URL("../../frontend/package.json", import.meta.url));
const { chromium } = require("playwright-core");
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";

const builds = [];
for (let i = 2; i < process.argv.length; i++) {
  if (process.argv[i] !== "--build") continue;
  const [name, path] = process.argv[++i].split(/=(.*)/s);
  builds.push({ name, path });
}

const lines = readFileSync(0, "utf8").split("\n").filter((l) => l.trim() !== "");
const cases = lines.map((line) => {
  const [kind, headers, path, meta] = line.split("\t");
  return { kind, headers: JSON.parse(headers), path, meta: meta ? JSON.parse(meta) : undefined };
});

// What each build stores, by the build's own tool over the same list.
const stored = {};
for (const b of builds) {
  if (!existsSync(b.path)) throw new Error(`no stored_text at ${b.path}`);
  const input = cases.map((c) => `${c.kind}\t${JSON.stringify(c.headers)}\t${c.path}`).join("\n") + "\n";
  const run = spawnSync(b.path, [], { input, maxBuffer: 1 << 30, encoding: "utf8" });
  if (run.status !== 0) throw new Error(`${b.name}: stored_text exited with ${run.status}\n${run.stderr}`);
  stored[b.name] = run.stdout.split("\n").filter((l) => l).map((l) => JSON.parse(l));
  if (stored[b.name].length !== cases.length) throw new Error(`${b.name}: ${stored[b.name].length} lines for ${cases.length} cases`);
}

// The body a server sends, and the Content-Type Chromium is given.
function served(c) {
  const headers = {};
  let type = "";
  for (const [k, v] of Object.entries(c.headers)) {
    if (k.toLowerCase() === "content-type") type = v;
    else if (k.toLowerCase() !== "content-length") headers[k] = v;
  }
  if (c.kind === "feed") {
    const charset = /charset\s*=\s*["']?([^"';\s]+)/i.exec(type);
    type = charset ? `text/html; charset=${charset[1]}` : "text/html";
  }
  if (type) headers["Content-Type"] = type;
  return headers;
}

const bodies = cases.map((c) => readFileSync(c.path));
const server = createServer((req, res) => {
  const m = /^\/c\/(\d+)$/.exec(req.url);
  if (!m || !cases[+m[1]]) {
    res.writeHead(404).end();
    return;
  }
  const n = +m[1];
  res.writeHead(200, { ...served(cases[n]), "Content-Length": bodies[n].length, "Cache-Control": "no-store" });
  res.end(bodies[n]);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--lang=zh-CN", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"],
});
// The pages' own scripts do not run: what is read is what the bytes say.
const context = await browser.newContext({ locale: "zh-CN", javaScriptEnabled: false });
await context.route("**/*", (route) => (route.request().url().startsWith(origin) ? route.continue() : route.abort()));

// In the page: the title and the text the product's reader keeps (the
// elements it skips taken out).
async function reading(page) {
  return page.evaluate(() => {
    const root = document.documentElement.cloneNode(true);
    root.querySelectorAll("title,script,style,noscript,svg,nav,footer,template").forEach((e) => e.remove());
    return { charset: document.characterSet, title: document.title, text: root.textContent ?? "" };
  });
}

// A feed's items from its decoded text, as the product reads them: the
// title of every item or entry that has one, and the readable text of its
// content (encoded, content, summary, description), else its title.
async function feedItems(page, text) {
  return page.evaluate((text) => {
    const SKIP = "script,style,noscript,svg,nav,footer,template";
    const src = text.replace(/^\uFEFF/, "").replace(/^<\?xml[^>]*\?>/, "<?xml version=\"1.0\"?>");
    const doc = new DOMParser().parseFromString(src, "text/xml");
    if (doc.getElementsByTagName("parsererror").length) return { parsed: false, items: [] };
    const items = [];
    for (const e of doc.getElementsByTagName("*")) {
      if (e.localName !== "item" && e.localName !== "entry") continue;
      const kept = {};
      for (const child of e.children) kept[child.localName] = child.textContent;
      const title = (kept.title ?? "").trim();
      if (!title) continue;
      const content = ["encoded", "content", "summary", "description"].map((k) => kept[k]).find((v) => v);
      let body = "";
      if (content) {
        const html = new DOMParser().parseFromString(content, "text/html");
        html.querySelectorAll(SKIP).forEach((x) => x.remove());
        body = html.body?.textContent ?? "";
      }
      items.push({ title, body: body.trim() ? body : title });
      if (items.length === 150) break;
    }
    return { parsed: true, items };
  }, text);
}

const squeeze = (s) => (s ?? "").replace(/[\s\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000\u0085\u001C-\u001F]+/gu, "");

function sameAsBrowser(c, got, b) {
  if (got.raised || got.error) return false;
  if (c.kind === "page") return squeeze(got.title + got.body) === squeeze(b.title + b.text);
  if (!b.items) return false;
  const a = got.articles ?? [];
  return a.length === b.items.length &&
    a.every((x, i) => squeeze(x.title) === squeeze(b.items[i].title) && squeeze(x.body) === squeeze(b.items[i].body));
}

function inflated(buf, coding) {
  for (const one of coding.split(",").map((s) => s.trim().toLowerCase()).reverse()) {
    if (one === "gzip" || one === "x-gzip") buf = gunzipSync(buf);
    else if (one === "deflate") {
      try { buf = inflateSync(buf); } catch { buf = inflateRawSync(buf); }
    } else if (one && one !== "identity") throw new Error(`coding ${one}`);
  }
  return buf;
}

try {
  const page = await context.newPage();
  for (let n = 0; n < cases.length; n++) {
    const c = cases[n];
    const out = { file: c.path, kind: c.kind, meta: c.meta };
    try {
      const response = await page.goto(`${origin}/c/${n}`, { waitUntil: "load", timeout: 20000 });
      out.browser = await reading(page);
      if (c.kind === "feed") {
        // The feed's bytes decoded as Chromium decoded them, its items read from that text.
        const coding = Object.entries(c.headers).find(([k]) => k.toLowerCase() === "content-encoding");
        const text = new TextDecoder(out.browser.charset).decode(coding ? inflated(bodies[n], coding[1]) : bodies[n]);
        delete out.browser.text;
        Object.assign(out.browser, await feedItems(page, text));
      }
      out.browser.status = response?.status();
    } catch (e) {
      out.browser = { failed: String(e.message ?? e).split("\n")[0] };
    }
    out.builds = {};
    for (const b of builds) {
      const got = stored[b.name][n];
      out.builds[b.name] = { ...got, same: out.browser.failed ? null : sameAsBrowser(c, got, out.browser) };
      delete out.builds[b.name].file;
    }
    console.log(JSON.stringify(out));
  }
} finally {
  await browser.close();
  server.close();
}
