// Diagnostics as the workspace edits them: the request of a content change
// (with the one-time token that makes a repeated submit harmless), the
// source-review request against the alignment row it was opened from, and
// the checks whose messages belong at a field before the round trip, and the
// effect of a recorded change as the answers the browser holds show it.
import { ownMentionOf, type Rate } from "./metrics";
import type { Entity, Payload } from "./types";

// The mention watched is the overview's own mention, under its name.
export const METRICS: [string, string][] = [["mention", "本方提及率（含型号）"], ["rec", "推荐"], ["cite", "目标引用"], ["pageCite", "引用本页面"]];
export const KINDS = ["逐字引用", "表述相符", "未找到支持", "缺少快照"] as const;

/** Seconds of a `datetime-local` value in the browser's zone; null when blank or malformed. */
export function secondsOf(local: string): number | null {
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2})?$/.test(local)) return null;
  const t = new Date(local).getTime();
  return Number.isFinite(t) ? Math.floor(t / 1000) : null;
}

export interface ChangeForm { site: number | ""; at: string; days: string | number; note: string; metric: string; questions: number[]; controls: number[]; token: string }

/** The local message for the question lists, as the server words it; "" when fine. */
export function questionsError(f: ChangeForm): string {
  if (!f.questions.length || f.questions.some((q) => f.controls.includes(q))) return "至少选择一个改动相关问题，对照问题须另选";
  return "";
}

export function changeRequest(p: number, f: ChangeForm): Record<string, unknown> {
  return {
    p, site: f.site === "" ? null : f.site, at: secondsOf(f.at), days: String(f.days).trim() === "" ? null : Number(f.days),
    note: f.note, metric: f.metric, questions: f.questions, controls: f.controls, token: f.token,
  };
}

export type Review = { id: number; kind?: string; answer_quote?: string; page_quote?: string; note?: string; created?: number; visit?: number | null };
export type AlignmentRow = {
  site: number; url?: string; visit?: number | null; at?: number | null; title?: string; final?: string; redirected?: boolean;
  suggestions?: { answer?: string; page?: string; verbatim?: boolean; marker?: unknown }[];
  sampleExcerpts?: unknown; pageExcerpts?: unknown; reviews?: Review[];
};

export interface ReviewForm { kind: string; answer_quote: string; page_quote: string; note: string }

/** The local message for a verdict, in the server's words; "" when it may be sent. */
export function reviewError(row: AlignmentRow, f: ReviewForm): string {
  if (!(KINDS as readonly string[]).includes(f.kind)) return "请选择核对结论";
  const snapshot = row.visit !== null && row.visit !== undefined;
  if ((f.kind === "缺少快照") === snapshot) return "该结论与可用的历史快照不一致";
  if (f.kind === "逐字引用") {
    const a = f.answer_quote.trim();
    if (a !== f.page_quote.trim() || Array.from(a).length < 4) return "逐字引用需从两侧选取同一段至少四字符的文字";
  }
  return "";
}

/**
 * The "source_review" request. `revision` is the newest verdict the page
 * showed (0 for none) and `visit` the snapshot it showed, so a verdict made
 * on an outdated view is refused by the server instead of stored.
 */
export function reviewRequest(p: number, sample: number, row: AlignmentRow, f: ReviewForm): Record<string, unknown> {
  const newest = (row.reviews ?? []).reduce((m, r) => (typeof r.id === "number" && r.id > m ? r.id : m), 0);
  return {
    p, sample, site: row.site, revision: newest, visit: row.visit ?? null, kind: f.kind,
    answer_quote: f.answer_quote, page_quote: f.page_quote, note: f.note,
  };
}

/** Excerpt texts of an alignment row field (a list of texts or of {text}); anything else is none. */
export function excerpts(v: unknown): string[] {
  if (!Array.isArray(v)) return [];
  return v.map((x) => (typeof x === "string" ? x : x && typeof x === "object" && typeof (x as { text?: unknown }).text === "string" ? (x as { text: string }).text : ""))
    .filter(Boolean);
}

/** A recorded content change as the state document lists it. */
export type Change = { id: number; site: number; at: number; note?: string; metric?: string; questions?: number[] | null; controls?: number[] | null; days?: number };

/** An address reduced to host, path without trailing slashes, and query: enough to tell one page from another. */
export function pageKey(url: unknown): string {
  if (typeof url !== "string" || !url) return "";
  try {
    const u = new URL(url.includes("://") ? url : `https://${url}`);
    return `${u.hostname.replace(/^www\./, "")}${u.pathname.replace(/\/+$/, "")}${u.search}`;
  } catch {
    return "";
  }
}

/**
 * The value of the watched figure in one answer: true, false, or null when
 * the answer does not decide it (an open recommendation, an unknown source
 * list). "mention" is the own side mentioned as the overview counts it
 * (`mentioned`); "rec" and "cite" are the payload's own flags; "pageCite" is
 * whether a cited link is the changed page.
 */
export function metricValue(s: Payload, metric: string, page: string, mentioned: (s: Payload) => boolean): boolean | null {
  if (metric === "pageCite") return Array.isArray(s.links) && s.links.some((l) => !!l && typeof l === "object" && !!page && pageKey(l.url) === page);
  if (metric === "mention") return mentioned(s);
  const v = metric === "rec" ? s.rec : metric === "cite" ? s.cite : undefined;
  return typeof v === "boolean" ? v : null;
}

export interface EffectSide { before: Rate; after: Rate }
export interface ChangeEffect {
  /** The watch: `days` before the change and `days` from it on. */
  window: { from: number; at: number; to: number };
  related: EffectSide;
  controls: EffectSide;
  /** Change on the related questions minus change on the controls, in percentage points; null when a side lacks answers. */
  net: number | null;
}

// A side with undecided recommendations has no rate to compare, as on the overview.
const rateOf = (r: Rate) => (r.total && !r.pending ? r.hits / r.total : null);

/**
 * The effect of a content change from the answers the browser holds: the
 * watched figure on the related and on the control questions, over the
 * answered samples of the `days` before the change and of the `days` from it.
 * A control that moved as much as the related questions leaves no effect.
 * `entities` is the project's catalogue, which the own mention is read with.
 */
export function changeEffect(c: Change, samples: Iterable<Payload>, pageUrl: string, entities: Entity[]): ChangeEffect {
  const days = typeof c.days === "number" && c.days > 0 ? c.days : 14;
  const window = { from: c.at - days * 86400, at: c.at, to: c.at + days * 86400 };
  const related = new Set(c.questions ?? []);
  const controls = new Set(c.controls ?? []);
  // The recommendation rate counts its undecided answers and the decided ones naming the own side, as the overview does.
  const rec = c.metric === "rec";
  const rate = (): Rate => (rec ? { hits: 0, total: 0, ids: [], pending: 0, decided: 0 } : { hits: 0, total: 0, ids: [] });
  const side = (): EffectSide => ({ before: rate(), after: rate() });
  const e = { related: side(), controls: side() };
  const page = pageKey(pageUrl);
  const mentioned = ownMentionOf(entities);
  for (const s of samples) {
    if (s.state !== "done" || typeof s.at !== "number" || s.at < window.from || s.at >= window.to) continue;
    const group = related.has(s.q) ? e.related : controls.has(s.q) ? e.controls : null;
    if (!group) continue;
    const v = metricValue(s, c.metric ?? "", page, mentioned);
    const r = s.at < c.at ? group.before : group.after;
    if (v === null) {
      if (rec && s.rec === null) r.pending!++;
      continue;
    }
    if (rec && (v || s.mention === true || s.modelMention === true)) r.decided!++;
    r.total++;
    if (v) {
      r.hits++;
      r.ids.push(s.id);
    }
  }
  const shift = (g: EffectSide) => {
    const a = rateOf(g.after);
    const b = rateOf(g.before);
    return a === null || b === null ? null : a - b;
  };
  const r = shift(e.related);
  // Without control questions the related change stands alone.
  const k = controls.size ? shift(e.controls) : 0;
  return { window, ...e, net: r === null || k === null ? null : Math.round((r - k) * 1000) / 10 };
}
