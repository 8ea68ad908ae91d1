// Diagnostics as the workspace edits them: the request of a content change
// (with the one-time token that makes a repeated submit harmless), the
// source-review request against the alignment row it was opened from, and
// the checks whose messages belong at a field before the round trip.

export const METRICS: [string, string][] = [["mention", "提及"], ["rec", "推荐"], ["cite", "目标引用"], ["pageCite", "引用本页面"]];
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
