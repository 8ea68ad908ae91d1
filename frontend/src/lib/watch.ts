// Web watches as the workspace shows and edits them: the request of a new
// watched site, the match scopes and their labels, visits grouped by site,
// and the vocabularies of owners, article tones, event status and fact checks
// (the server's own texts; values it sends outside them are shown as sent).

export const OWNERS = ["我方", "竞品", "第三方"] as const;
export const SCOPES: [string, string][] = [["page", "仅此页面"], ["path", "此目录下的页面"], ["domain", "整个域名"]];
export const TONES = ["正向", "中性", "负向", "混合", "待判"] as const;
export const EVENT_STATUS = ["待核对", "已核对原文", "已处理", "已忽略"] as const;
export const FACTS = ["待证实", "有依据", "已更正"] as const;

export const scopeLabel = (v: unknown): string =>
  SCOPES.find(([k]) => k === v)?.[1] ?? (typeof v === "string" && v ? v : "未设置");

export interface SiteForm {
  url: string; type: "page" | "feed"; owner: string; target: boolean; subdomains: boolean;
  line: number | ""; entity: number | ""; period: string | number; scope: string;
}

export const blankSite = (): SiteForm => ({
  url: "", type: "page", owner: "我方", target: false, subdomains: false, line: "", entity: "", period: "24", scope: "",
});

/** The "site" request; a feed has no match scope, an empty field is left out. */
export function siteRequest(p: number, f: SiteForm): Record<string, unknown> {
  const req: Record<string, unknown> = {
    p, url: f.url.trim(), type: f.type, owner: f.owner, target: f.target, subdomains: f.subdomains,
    // A number input hands over a number, or "" when blank.
    period: String(f.period).trim() === "" ? 0 : Number(String(f.period).trim()),
  };
  if (f.line !== "") req.line = f.line;
  if (f.entity !== "") req.entity = f.entity;
  if (f.type === "page" && f.scope) req.match_scope = f.scope;
  return req;
}

/** How often a site is checked; `period` is in hours, 0 for checks by hand only. */
export function periodLabel(period: unknown): string {
  const h = typeof period === "number" && Number.isFinite(period) ? period : 0;
  if (h <= 0) return "仅手动检查";
  if (h % 24 === 0) return `每 ${h / 24} 天`;
  return `每 ${h} 小时`;
}

// `omitted`: feed items the visit left out, and `reasons` why, by reason
// (OMIT_REASONS); `guess`: the encoding the page or feed was read in where
// neither its label nor UTF-8 decided; `declared`: the label it carried and
// that reading set aside ("" when it carried none, so the detector guessed);
// `channel`: a feed's own title ("" when it has none). Older servers send
// none of them.
export type Visit = {
  id: number; site: number; at: number; status?: number; final?: string; title?: string; change?: string; error?: string; omitted?: number;
  reasons?: Record<string, number>; guess?: string; declared?: string; channel?: string;
};

/** Why a visit left feed items out, in the order the log names them. */
export const OMIT_REASONS: [string, string][] = [
  ["unreadable", "无法读取"], ["refused", "未通过保存检查"], ["untitled", "没有标题"], ["beyond", "超出 150 条"],
];
/**
 * "略去 3 条：1 条无法读取，2 条没有标题"; the count alone where the visit
 * kept no reasons (an older visit) or its reasons do not add up to it.
 */
export function omittedText(omitted: unknown, reasons: unknown): string {
  const n = Number(omitted ?? 0);
  if (!Number.isFinite(n) || n <= 0) return "";
  const r = reasons && typeof reasons === "object" && !Array.isArray(reasons) ? (reasons as Record<string, unknown>) : {};
  const parts = OMIT_REASONS.map(([k, word]) => [Number(r[k] ?? 0), word] as const).filter(([c]) => Number.isInteger(c) && c > 0);
  const sum = parts.reduce((a, [c]) => a + c, 0);
  return sum === n ? `略去 ${n} 条：${parts.map(([c, word]) => `${c} 条${word}`).join("，")}` : `略去 ${n} 条`;
}

/** The title a visit list shows: a feed's own title where the visit kept one. */
export const visitTitle = (v: Visit): string => (v.channel ? v.channel : String(v.title ?? ""));

/**
 * What the reading of a page did, for the user: "网页声明 windows-1250，按
 * UTF-8 读取" where it set the page's label aside; "网页未声明编码，按 X
 * 推测读取，文字可能有误" where a detector chose; nothing where the label (or
 * strict UTF-8) decided.
 */
export function guessedEncoding(guess: string | undefined | null, declared?: string | null): string {
  if (!guess) return "";
  return declared ? `网页声明 ${declared}，按 ${guess} 读取` : `网页未声明编码，按 ${guess} 推测读取，文字可能有误`;
}

/** The visit list's short form of the same. */
export function guessedShort(guess: string | undefined | null, declared?: string | null): string {
  if (!guess) return "";
  return declared ? `${guess}（网页声明 ${declared}）` : `${guess}（推测）`;
}

/** Visits per site id, newest first (the state lists them by descending id). */
export function visitsBySite(visits: unknown): Map<number, Visit[]> {
  const out = new Map<number, Visit[]>();
  if (!Array.isArray(visits)) return out;
  for (const v of visits as Visit[]) {
    if (!v || typeof v.site !== "number" || typeof v.id !== "number") continue;
    const list = out.get(v.site) ?? [];
    list.push(v);
    out.set(v.site, list);
  }
  for (const list of out.values()) list.sort((a, b) => (b.at ?? 0) - (a.at ?? 0) || b.id - a.id);
  return out;
}

/** The class a visit's change label is shown with. */
export function changeClass(v: Visit): string {
  if (v.error || v.change === "检查失败") return "bad";
  if (v.change === "页面变化") return "warn";
  return "ok";
}

/** Sample ids linked to each event. */
export function samplesByEvent(rows: unknown): Map<number, number[]> {
  const out = new Map<number, number[]>();
  if (!Array.isArray(rows)) return out;
  for (const r of rows as { event?: unknown; sample?: unknown }[]) {
    if (typeof r?.event !== "number" || typeof r.sample !== "number") continue;
    out.set(r.event, [...(out.get(r.event) ?? []), r.sample]);
  }
  return out;
}
