// Chromium's reading of this folder's cases, each served under its own host
// name. A copy of the repository's tests/tools/browser_reading.mjs reduced to
// the browser side, with one change: every case is fetched at its manifest
// "url" (a realistic host name; Chromium's detector takes the host's
// top-level domain as a hint), and Chromium resolves every host name to the
// loopback server (--host-resolver-rules), which answers by host and path
// with the case's exact bytes and Content-Type. One JSON line per case.
//
//   node chromium_reading.mjs [FOLDER] > chromium.jsonl
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const FRONTEND = process.env.FRONTEND || fileURLToPath(new URL("../../../frontend/package.json", import.meta.url));
const require = createRequire(FRONTEND);
const { chromium } = require("playwright-core");
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const folder = process.argv[2] || dirname(fileURLToPath(import.meta.url));
const DEFAULT_ENCODING = "GBK";

const manifest = JSON.parse(readFileSync(join(folder, "manifest.json"), "utf8"));
const cases = manifest.map((e) => {
  const u = new URL(e.url);
  return { id: e.id, kind: e.kind, host: u.hostname, path: u.pathname + u.search, url: e.url,
           type: e.content_type, body: readFileSync(join(folder, e.file)) };
});
const byKey = new Map(cases.map((c, n) => [`${c.host}${c.path}`, n]));
if (byKey.size !== cases.length) throw new Error("two cases share a host and path");

// As the repository's runner: a feed is shown as a page, its charset kept.
function served(c) {
  let type = c.type || "";
  if (c.kind === "feed") {
    const charset = /charset\s*=\s*["']?([^"';\s]+)/i.exec(type);
    type = charset ? `text/html; charset=${charset[1]}` : "text/html";
  }
  return { "Content-Type": type || "text/html" };
}

const server = createServer((req, res) => {
  const host = (req.headers.host || "").replace(/:\d+$/, "");
  if (req.url === "/utf8") {
    res.writeHead(200, { "Content-Type": "text/html" }).end(Buffer.from("<p>\u627e\u4e0d\u5230\u60a8\u8981\u7684\u9801\u9762</p>", "utf8"));
    return;
  }
  const n = byKey.get(`${host}${req.url}`);
  if (n === undefined) { res.writeHead(404).end(); return; }
  const c = cases[n];
  res.writeHead(200, { ...served(c), "Content-Length": c.body.length, "Cache-Control": "no-store" });
  res.end(c.body);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const port = server.address().port;
const hosts = new Set(cases.map((c) => c.host));

const profile = mkdtempSync(join(tmpdir(), "blindpages4-"));
mkdirSync(join(profile, "Default"));
writeFileSync(join(profile, "Default", "Preferences"), JSON.stringify({ intl: { charset_default: DEFAULT_ENCODING } }));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM,
  headless: true,
  locale: "zh-CN",
  javaScriptEnabled: false,
  args: ["--no-sandbox", "--disable-gpu", "--lang=zh-CN", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    `--host-resolver-rules=MAP * 127.0.0.1, EXCLUDE localhost`],
});
await context.route("**/*", (route) => {
  const u = new URL(route.request().url());
  return (hosts.has(u.hostname) || u.hostname === "127.0.0.1") && u.port === String(port) ? route.continue() : route.abort();
});

async function reading(page) {
  return page.evaluate(() => {
    const root = document.documentElement.cloneNode(true);
    root.querySelectorAll("title,script,style,noscript,svg,nav,footer,template").forEach((e) => e.remove());
    return { charset: document.characterSet, title: document.title, text: root.textContent ?? "", content_type: document.contentType };
  });
}

async function feedItems(page, text) {
  return page.evaluate((text) => {
    const SKIP = "script,style,noscript,svg,nav,footer,template";
    const src = text.replace(/^\uFEFF/, "").replace(/^<\?xml[^>]*\?>/, "<?xml version=\"1.0\"?>");
    const doc = new DOMParser().parseFromString(src, "text/xml");
    if (doc.getElementsByTagName("parsererror").length) return { parsed: false, items: [], elements: 0 };
    const items = [];
    let elements = 0;
    for (const e of doc.getElementsByTagName("*")) {
      if (e.localName !== "item" && e.localName !== "entry") continue;
      ++elements;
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
      if (items.length < 150) items.push({ title, body: body.trim() ? body : title });
    }
    return { parsed: true, items, elements };
  }, text);
}

async function decodedInPage(page, bytes, charset) {
  return page.evaluate(
    ({ b64, charset }) => new TextDecoder(charset).decode(Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))),
    { b64: bytes.toString("base64"), charset });
}

try {
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${port}/utf8`, { waitUntil: "load" });
  const utf8 = await page.evaluate(() => document.characterSet);
  if (utf8 !== DEFAULT_ENCODING) throw new Error(`unlabelled UTF-8 reads as ${utf8}, not ${DEFAULT_ENCODING}`);
  console.error(`default ${DEFAULT_ENCODING}: unlabelled UTF-8 at 127.0.0.1 reads as ${utf8}; ${cases.length} cases on ${hosts.size} hosts`);
  for (const c of cases) {
    const out = { id: c.id, kind: c.kind, url: c.url };
    try {
      const u = new URL(c.url);
      u.port = String(port);
      const response = await page.goto(u.href, { waitUntil: "load", timeout: 20000 });
      out.browser = await reading(page);
      if (c.kind === "feed") {
        const text = await decodedInPage(page, c.body, out.browser.charset);
        delete out.browser.text;
        Object.assign(out.browser, await feedItems(page, text));
      }
      out.browser.status = response?.status();
    } catch (e) {
      out.browser = { failed: String(e.message ?? e).split("\n")[0] };
    }
    console.log(JSON.stringify(out));
  }
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
