// Answers arrive as Markdown written by a model, that is, as hostile text. This
// renders the common subset (headings, lists, quotes, rules, fenced code,
// strong, emphasis, strike-through, inline code, links, footnotes and the
// citation marks some services write, "【3†source】") without ever producing
// HTML: the result is a list of blocks, each a list of text runs that the page
// turns into elements and text nodes.
//
// Every character of the source lands in exactly one run, in order; markers
// are kept as hidden runs rather than dropped. So the answer's text in the
// page is still the source, claim offsets and a reader's selection map to it
// directly, and a claim that starts or ends inside a marker stays whole.
import { codePointIndex, toUtf16, type Span } from "./offsets";

export interface Run {
  /** UTF-16 range in the source. */
  start: number; end: number; text: string;
  /** A Markdown marker: kept in the text, not shown. */
  hidden: boolean;
  strong: boolean; em: boolean; del: boolean; code: boolean;
  /** A footnote's or citation's label, shown as a raised mark ("1" of "[^1]", "3" of "【3†source】"). */
  note: boolean;
  /** Link target when it is safe to follow, else null (the link text shows as text). */
  href: string | null;
  /** Claims (indexes into the spans given) covering this run. */
  claims: number[];
}

export type BlockKind = "p" | "h" | "li" | "ol" | "quote" | "code" | "rule" | "gap" | "note";
export interface Block { kind: BlockKind; level: number; runs: Run[] }

type Style = Pick<Run, "strong" | "em" | "del" | "code" | "note" | "href">;
const PLAIN: Style = { strong: false, em: false, del: false, code: false, note: false, href: null };

// A footnote reference "[^label]" and a citation mark "【label†source】": short
// labels without spaces, so a bracket in prose is never taken for one.
const FOOTNOTE = /^\[\^([^\]\s]{1,32})\]/;
const CITATION = /^【([^】†\s]{1,16})†[^】\n]{0,40}】/;

/** Only plain web addresses become links; anything else (script, data, relative) stays text. */
export function safeHref(raw: string): string | null {
  const url = raw.trim().replace(/^<(.*)>$/, "$1");
  if (!/^https?:\/\//i.test(url) || /[\s"'<>\\]/.test(url) || url.length > 2048) return null;
  try {
    const u = new URL(url);
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : null;
  } catch {
    return null;
  }
}

/** Sorted positions of a delimiter inside one line, for a logarithmic "next closer". */
function after(list: number[], p: number): number {
  let lo = 0, hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid] < p) lo = mid + 1; else hi = mid;
  }
  return lo < list.length ? list[lo] : -1;
}

const WORD = /[\p{L}\p{N}]/u;
const SPACE = /\s/;

/** Inline parsing of one line's content; closers are looked up in pre-built indexes, so no line costs more than n log n. */
function inline(src: string, from: number, to: number, out: Run[]) {
  const idx = new Map<string, number[]>();
  const push = (key: string, at: number) => { let l = idx.get(key); if (!l) idx.set(key, (l = [])); l.push(at); };
  for (let i = from; i < to; i++) {
    const c = src[i];
    if (c === "*" || c === "_" || c === "~") {
      let j = i;
      while (j < to && src[j] === c) j++;
      const len = j - i;
      // A closer follows a non-space; "_" also must not sit inside a word.
      if (len <= 2 && i > from && !SPACE.test(src[i - 1]) && !(c === "_" && j < to && WORD.test(src[j]))) push(c.repeat(len), i);
      i = j - 1;
    } else if (c === "`") {
      let j = i;
      while (j < to && src[j] === "`") j++;
      push("`".repeat(j - i), i);
      i = j - 1;
    } else if (c === "]" && src[i + 1] === "(") push("](", i);
  }
  const hidden = (a: number, b: number, st: Style) => { if (b > a) out.push(run(src, a, b, true, st)); };
  const walk = (a: number, b: number, st: Style) => {
    let textFrom = a;
    const flush = (at: number) => { if (at > textFrom) out.push(run(src, textFrom, at, false, st)); };
    let i = a;
    while (i < b) {
      const c = src[i];
      if (c === "\\" && i + 1 < b && /[!-/:-@[-`{-~]/.test(src[i + 1])) {
        flush(i); hidden(i, i + 1, st); out.push(run(src, i + 1, i + 2, false, st));
        i += 2; textFrom = i; continue;
      }
      if (c === "`" && !st.code) {
        let j = i;
        while (j < b && src[j] === "`") j++;
        const fence = "`".repeat(j - i);
        const close = after(idx.get(fence) ?? [], j);
        if (close >= 0 && close < b) {
          flush(i); hidden(i, j, st);
          if (close > j) out.push(run(src, j, close, false, { ...st, code: true }));
          hidden(close, close + fence.length, st);
          i = close + fence.length; textFrom = i; continue;
        }
        i = j; continue;
      }
      if ((c === "*" || c === "_" || c === "~") && !st.code) {
        let j = i;
        while (j < b && src[j] === c) j++;
        const len = Math.min(j - i, 2);
        const opensWord = c === "_" && i > a && WORD.test(src[i - 1]);
        const key = c.repeat(len);
        if ((c !== "~" || len === 2) && !opensWord && i + len < b && !SPACE.test(src[i + len])) {
          const close = after(idx.get(key) ?? [], i + len + 1);
          if (close >= 0 && close + len <= b) {
            const inner: Style = c === "~" ? { ...st, del: true } : len === 2 ? { ...st, strong: true } : { ...st, em: true };
            flush(i); hidden(i, i + len, st);
            walk(i + len, close, inner);
            hidden(close, close + len, st);
            i = close + len; textFrom = i; continue;
          }
        }
        i = j; continue;
      }
      if ((c === "[" && src[i + 1] === "^") || c === "【") {
        const m = (c === "[" ? FOOTNOTE : CITATION).exec(src.slice(i, Math.min(b, i + 64)));
        if (m && !st.code) {
          const label = i + (c === "[" ? 2 : 1);
          flush(i); hidden(i, label, st);
          out.push(run(src, label, label + m[1].length, false, { ...st, note: true }));
          hidden(label + m[1].length, i + m[0].length, st);
          i += m[0].length; textFrom = i; continue;
        }
      }
      if (c === "[" || (c === "!" && src[i + 1] === "[")) {
        const open = c === "!" ? i + 1 : i;
        const mid = after(idx.get("](") ?? [], open + 1);
        const end = mid >= 0 && mid < b && mid - open <= LINK_TEXT && !src.slice(open + 1, mid).includes("[") ? closeParen(src, mid + 2, b) : -1;
        if (end >= 0) {
          const target = src.slice(mid + 2, end).replace(/\s+"[^"]*"\s*$/, "");
          flush(i); hidden(i, open + 1, st);
          walk(open + 1, mid, { ...st, href: st.href ?? safeHref(target) });
          hidden(mid, end + 1, st);
          i = end + 1; textFrom = i; continue;
        }
      }
      i++;
    }
    flush(b);
  };
  walk(from, to, PLAIN);
}

// Link text and targets are bounded so a line full of brackets stays linear.
const LINK_TEXT = 1000;
const LINK_TARGET = 2048;

/** The ")" closing a link target, parentheses inside it balanced, or -1. */
function closeParen(src: string, from: number, to: number): number {
  let depth = 0;
  for (let i = from; i < to && i - from <= LINK_TARGET; i++) {
    const c = src[i];
    if (c === "(") depth++;
    else if (c === ")" && depth-- === 0) return i;
  }
  return -1;
}

function run(src: string, start: number, end: number, hidden: boolean, st: Style): Run {
  return { start, end, text: src.slice(start, end), hidden, ...st, claims: [] };
}

const FENCE = /^ {0,3}(```|~~~)/;
const HEADING = /^ {0,3}(#{1,6})[ \t]+/;
const RULE = /^ {0,3}([-*_])([ \t]*\1){2,}[ \t]*$/;
const LIST = /^([ \t]*)([-*+]|\d{1,9}[.)])[ \t]+/;
const QUOTE = /^ {0,3}>[ \t]?/;
// A footnote's definition: "[^1]: https://…" or "[^1]: 说明".
const NOTE = /^ {0,3}\[\^([^\]\s]{1,32})\]:[ \t]*/;

/** Splits the source into blocks (one per line) of runs, without claims. */
export function parse(src: string): Block[] {
  const blocks: Block[] = [];
  let fence = "";
  let at = 0;
  while (at < src.length) {
    let nl = src.indexOf("\n", at);
    if (nl < 0) nl = src.length;
    const line = src.slice(at, nl);
    const end = Math.min(nl + 1, src.length);
    const runs: Run[] = [];
    let kind: BlockKind = "p";
    let level = 0;
    let body = at;
    const f = FENCE.exec(line);
    if (fence) {
      if (f && f[1] === fence) { kind = "gap"; fence = ""; body = nl; runs.push(run(src, at, nl, true, PLAIN)); }
      else { kind = "code"; runs.push(run(src, at, nl, false, { ...PLAIN, code: true })); body = nl; }
    } else if (f) {
      fence = f[1]; kind = "gap"; body = nl; runs.push(run(src, at, nl, true, PLAIN));
    } else if (/^[ \t]*$/.test(line) || RULE.test(line)) {
      kind = /^[ \t]*$/.test(line) ? "gap" : "rule";
      if (nl > at) runs.push(run(src, at, nl, true, PLAIN));
      body = nl;
    } else {
      let m: RegExpExecArray | null;
      if ((m = HEADING.exec(line))) { kind = "h"; level = m[1].length; runs.push(run(src, at, at + m[0].length, true, PLAIN)); body = at + m[0].length; }
      else if ((m = LIST.exec(line))) {
        level = Math.min(Math.floor(m[1].replace(/\t/g, "  ").length / 2), 6);
        if (/\d/.test(m[2])) {
          kind = "ol";
          if (m[1]) runs.push(run(src, at, at + m[1].length, true, PLAIN));
          runs.push(run(src, at + m[1].length, at + m[0].length, false, PLAIN));
        } else { kind = "li"; runs.push(run(src, at, at + m[0].length, true, PLAIN)); }
        body = at + m[0].length;
      } else if ((m = QUOTE.exec(line))) { kind = "quote"; runs.push(run(src, at, at + m[0].length, true, PLAIN)); body = at + m[0].length; }
      else if ((m = NOTE.exec(line))) {
        // The label raised as the reference shows it, then the note; a bare address is its link.
        kind = "note";
        const label = at + line.indexOf("[^") + 2;
        runs.push(run(src, at, label, true, PLAIN), run(src, label, label + m[1].length, false, { ...PLAIN, note: true }));
        runs.push(run(src, label + m[1].length, at + m[0].length, true, PLAIN));
        body = at + m[0].length;
        const href = safeHref(src.slice(body, nl).trim());
        if (href && body < nl) { runs.push(run(src, body, nl, false, { ...PLAIN, href })); body = nl; }
      }
    }
    if (body < nl) inline(src, body, nl, runs);
    // The line break itself: the block ends the line on screen.
    if (end > nl) runs.push(run(src, nl, end, true, PLAIN));
    blocks.push({ kind, level, runs });
    at = end;
  }
  return blocks;
}

/**
 * Parses `src` and places the claims (code-point spans) on its runs, cutting
 * runs at claim boundaries. One sweep over runs and sorted boundaries.
 */
export function render(src: string, spans: Span[]): Block[] {
  const blocks = parse(src);
  const index = codePointIndex(src);
  const events: { at: number; claim: number; open: boolean }[] = [];
  for (const s of spans) {
    const a = toUtf16(index, s.start);
    const b = toUtf16(index, s.end);
    if (b <= a) continue;
    events.push({ at: a, claim: s.claim, open: true }, { at: b, claim: s.claim, open: false });
  }
  events.sort((x, y) => x.at - y.at || Number(x.open) - Number(y.open));
  const active = new Set<number>();
  let e = 0;
  const apply = (upTo: number) => {
    while (e < events.length && events[e].at <= upTo) {
      const ev = events[e++];
      if (ev.open) active.add(ev.claim); else active.delete(ev.claim);
    }
  };
  for (const block of blocks) {
    const cut: Run[] = [];
    for (const r of block.runs) {
      apply(r.start);
      let a = r.start;
      while (e < events.length && events[e].at < r.end) {
        const at = events[e].at;
        if (at > a) cut.push({ ...r, start: a, end: at, text: src.slice(a, at), claims: [...active].sort((x, y) => x - y) });
        a = at;
        apply(at);
      }
      cut.push({ ...r, start: a, end: r.end, text: src.slice(a, r.end), claims: [...active].sort((x, y) => x - y) });
    }
    block.runs = cut;
  }
  return blocks;
}

/** What a reader sees: the source without its markers. */
export function shownText(blocks: Block[]): string {
  return blocks.map((b) => b.runs.filter((r) => !r.hidden).map((r) => r.text).join("")).join("\n");
}
