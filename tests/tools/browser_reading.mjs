// The reference reading of pages and feeds: each case is served over
// loopback, with its own headers and exact bytes, to headless Chromium
// (Debian's, driven by playwright-core as the e2e runs drive it, with a
// Chinese locale and, as a Chinese-locale browser has it, GBK as its default
// encoding; --western gives it windows-1252 instead), which reports
// document.characterSet and the text it shows; beside that, what each given
// build's stored_text tool stores for the same case. One JSON line per case
// on standard output.
//
//   python3 tests/tools/corpus_cases.py tests/data/* watch/testdata/* |
//     node tests/tools/browser_reading.mjs [--western] [--build name=path/to/stored_text ...] > readings.jsonl
//
// Input lines are "<kind>\t<headers JSON>\t<path>[\t<meta JSON>]", kind "page"
// or "feed"; the meta (language, length, the publisher's text) is passed
// through. A page without a Content-Type is served as text/html, as a site
// serves a page. A feed is shown to Chromium as a page (its Content-Type
// replaced by text/html, a charset there kept), since an undeclared feed
// reads as an unlabelled page does; its bytes are then decoded inside the
// page by Chromium's own decoder in the encoding it chose, and its items read
// from that text. `same` says per build whether the stored text is the text
// Chromium shows (white space aside); `guess_same`, whether the build's
// guess word names Chromium's encoding where the case has no label Chromium
// followed, and is absent where it has one (or is strict UTF-8); for a feed,
// `omitted_same`, whether the items stored and those said to be omitted add
// up to the item elements Chromium finds. tests/tools/reading_counts.py sums
// the lines up.
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";
import { gunzipSync, inflateSync, inflateRawSync } from "node:zlib";

const require = createRequire(new URL("../../frontend/package.json", import.meta.url));
const { chromium } = require("playwright-core");
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";

const builds = [];
let western = false;
for (let i = 2; i < process.argv.length; i++) {
  if (process.argv[i] === "--western") western = true;
  if (process.argv[i] !== "--build") continue;
  const [name, path] = process.argv[++i].split(/=(.*)/s);
  builds.push({ name, path });
}
// The default encoding of the browser's profile: what it reads a page in
// that names none and whose bytes its detector leaves undecided.
const DEFAULT_ENCODING = western ? "windows-1252" : "GBK";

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
  headers["Content-Type"] = type || "text/html";
  return headers;
}

const bodies = cases.map((c) => readFileSync(c.path));
const server = createServer((req, res) => {
  if (req.url === "/ascii" || req.url === "/utf8") {
    const text = req.url === "/ascii" ? "<title>ascii</title><p>plain</p>" : "<p>\u627e\u4e0d\u5230\u60a8\u8981\u7684\u9801\u9762</p>";
    res.writeHead(200, { "Content-Type": "text/html" }).end(Buffer.from(text, "utf8"));
    return;
  }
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

// A fresh profile whose Preferences name the default encoding, as the
// browser's language settings write it.
const profile = mkdtempSync(join(tmpdir(), "browser-reading-"));
mkdirSync(join(profile, "Default"));
writeFileSync(join(profile, "Default", "Preferences"), JSON.stringify({ intl: { charset_default: DEFAULT_ENCODING } }));
// The pages' own scripts do not run: what is read is what the bytes say.
const context = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM,
  headless: true,
  locale: western ? "en-US" : "zh-CN",
  javaScriptEnabled: false,
  args: ["--no-sandbox", "--disable-gpu", `--lang=${western ? "en-US" : "zh-CN"}`, "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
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

// The feed's bytes decoded inside the page by Chromium's own decoder, in
// the encoding it chose for them.
async function decodedInPage(page, bytes, charset) {
  return page.evaluate(
    ({ b64, charset }) => new TextDecoder(charset).decode(Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))),
    { b64: bytes.toString("base64"), charset });
}

// The encoding a label or name stands for, as the web reads labels
// (TextDecoder normalises every label of the Encoding Standard), GBK and
// GB 18030 taken as one: a guess word names Chromium's encoding when both
// stand for one.
function family(name) {
  if (!name) return "";
  let encoding;
  try {
    encoding = new TextDecoder(name).encoding;
  } catch {
    return name.toLowerCase();
  }
  return encoding === "gbk" ? "gb18030" : encoding;
}

// True for a label of the Encoding Standard: the prescan passes over others.
function known(label) {
  try {
    new TextDecoder(label);
    return true;
  } catch {
    return false;
  }
}

function singleByte(name) {
  return /^(windows-12|windows-874|iso-8859-|koi8-|ibm866|macintosh|x-mac-)/.test(family(name));
}

// The guess word a build should give for a case Chromium read in
// `charset` and showed as `shown`: none where a label Chromium followed
// names it (also where it read some bytes as U+FFFD: the page was read by
// its label), or where the bytes are strict UTF-8 (or open with a byte
// order mark); else that encoding, said.
// Node's decoders read some bytes the web's do not (GBK's 0xFF), so what
// Chromium showed tells.
function expectedGuess(c, body, charset, shown) {
  if (!body.some((byte) => byte >= 0x80)) return "";  // ASCII reads alike in every reading
  if (body[0] === 0xEF && body[1] === 0xBB && body[2] === 0xBF) return "";
  if ((body[0] === 0xFF && body[1] === 0xFE) || (body[0] === 0xFE && body[1] === 0xFF)) return "";
  const type = Object.entries(c.headers).find(([k]) => k.toLowerCase() === "content-type")?.[1] ?? "";
  const head = body.subarray(0, 1024).toString("latin1");
  // The document's label roughly as the prescan finds it: a charset
  // attribute's whole value, or a Content-Type pragma's charset.
  const metas = head.match(/<meta\s[^>]*>/gi) ?? [];
  const metaLabel = metas.map((m) => {
    if (/http-equiv\s*=\s*["']?content-type/i.test(m)) return /charset\s*=\s*["']?([^"';\s>]+)/i.exec(m)?.[1];
    const v = /\scharset\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>"']+))/i.exec(m);
    return v ? (v[1] ?? v[2] ?? v[3]).trim() : undefined;
  }).find((l) => l && known(l));
  const labels = [/charset\s*=\s*["']?([\w.:-]+)/i.exec(type)?.[1], metaLabel,
    /^<\?xml[^>]*encoding\s*=\s*["']([\w.:-]+)/i.exec(head)?.[1]];
  if (labels.some((l) => l && family(l) === family(charset))) return "";
  try {
    new TextDecoder("utf-8", { fatal: true }).decode(body);
    if (family(charset) === "utf-8") return "";
  } catch {}
  return family(charset);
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
  // The profile's default encoding holds. An ASCII page reads as
  // windows-1252 whatever the default (the detector names it ASCII);
  // unlabelled UTF-8, which Chromium never takes from its detector, reads
  // in the default encoding.
  const charsetOf = async (path) => {
    await page.goto(`${origin}${path}`, { waitUntil: "load" });
    return page.evaluate(() => document.characterSet);
  };
  const ascii = await charsetOf("/ascii"), utf8 = await charsetOf("/utf8");
  console.error(`default ${DEFAULT_ENCODING}: an ASCII page reads as ${ascii}, unlabelled UTF-8 as ${utf8}`);
  if (utf8 !== DEFAULT_ENCODING) throw new Error(`unlabelled UTF-8 reads as ${utf8}, not ${DEFAULT_ENCODING}`);
  for (let n = 0; n < cases.length; n++) {
    const c = cases[n];
    const out = { file: c.path, kind: c.kind, meta: c.meta };
    try {
      const response = await page.goto(`${origin}/c/${n}`, { waitUntil: "load", timeout: 20000 });
      out.browser = await reading(page);
      if (c.kind === "feed") {
        // The feed's bytes decoded as Chromium decoded them, its items read from that text.
        const coding = Object.entries(c.headers).find(([k]) => k.toLowerCase() === "content-encoding");
        const text = await decodedInPage(page, coding ? inflated(bodies[n], coding[1]) : bodies[n], out.browser.charset);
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
      const same = out.browser.failed ? null : sameAsBrowser(c, got, out.browser);
      out.builds[b.name] = { ...got, same };
      if (same) {
        const coding = Object.entries(c.headers).find(([k]) => k.toLowerCase() === "content-encoding");
        let body = bodies[n];
        try {
          if (coding) body = inflated(bodies[n], coding[1]);
        } catch {}  // a damaged stream: its bytes as sent
        const shown = c.kind === "page" ? `${out.browser.title}${out.browser.text}`
          : (out.browser.items ?? []).map((i) => `${i.title}${i.body}`).join("");
        const want = expectedGuess(c, body, out.browser.charset, shown);
        // Two single-byte pages that gave the same text name one reading.
        out.builds[b.name].guess_same = family(got.guess) === want || (singleByte(got.guess) && singleByte(want));
      }
      if (c.kind === "feed" && out.browser.parsed && !got.raised && !got.error)
        out.builds[b.name].omitted_same = (got.articles ?? []).length + (got.omitted ?? 0) === out.browser.elements;
      delete out.builds[b.name].file;
    }
    console.log(JSON.stringify(out));
  }
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
