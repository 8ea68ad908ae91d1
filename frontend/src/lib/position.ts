// The position review form of a sample: its editable state, taken from the
// position detail the server sent, and the "position_review" request made
// from it. Candidate items go back as the server validates them: the name as
// written, its code-point offset (null lets the server search the body), the
// sentence that holds it and the catalogue object ("auto", null for outside
// the catalogue, or an entity id of the sample's own catalogue).
import { codePointIndex } from "./offsets";

export const STATUSES = [["ordered", "有序名单"], ["none", "无名单"], ["multiple", "分场景名单"], ["tie", "并列"], ["uncertain", "无法确定"]] as const;
export const PREFERENCES = [["yes", "有明确首选"], ["none", "无首选"], ["multiple", "多个首选"], ["uncertain", "无法确定"]] as const;
export const GROUP_STATUSES = [["ordered", "有序"], ["tie", "并列"], ["uncertain", "无法确定"]] as const;
export const KINDS = [["", "未说明"], ["brand", "品牌"], ["model", "型号"]] as const;

export type EntityChoice = "auto" | null | number;

export interface ReviewItem { raw: string; start: number | null; evidence: string; entity: EntityChoice; scope: string }
export interface ReviewGroup { scope: string; status: string; entries: ReviewItem[] }

export interface PositionForm {
  /** "" leaves the list as it is */
  status: string;
  listScope: string;
  kind: string;
  entries: ReviewItem[];
  groups: ReviewGroup[];
  /** "" leaves the first choice as it is */
  preference: string;
  choices: ReviewItem[];
  reason: string;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");
const int = (v: unknown) => (typeof v === "number" && Number.isInteger(v) ? v : null);

/** A form item from a candidate entry or first-choice record of the view. */
export function itemOf(entry: unknown): ReviewItem {
  const e = (entry && typeof entry === "object" ? entry : {}) as Record<string, unknown>;
  return { raw: str(e.raw), start: int(e.start), evidence: str(e.evidence), entity: int(e.entity), scope: str(e.scope) };
}

function listOf(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

/** The kind of the single list, as its one group carries it. */
function kindOf(view: Record<string, unknown>): string {
  const groups = listOf(view.groups);
  const k = groups.length === 1 ? (groups[0] as Record<string, unknown> | null)?.kind : "";
  return k === "brand" || k === "model" ? k : "";
}

/** The form as the view stands: the lists filled in, both verdicts unchanged. */
export function formFromView(view: Record<string, unknown> | null | undefined): PositionForm {
  const v = view ?? {};
  const multiple = v.status === "multiple";
  return {
    status: "",
    listScope: str(v.listScope),
    kind: kindOf(v),
    entries: listOf(v.entries).map(itemOf),
    groups: multiple
      ? listOf(v.groups).map((g) => {
        const r = (g && typeof g === "object" ? g : {}) as Record<string, unknown>;
        const status = str(r.status);
        return { scope: str(r.scope), status: ["ordered", "tie", "uncertain"].includes(status) ? status : "ordered", entries: listOf(r.entries).map(itemOf) };
      })
      : [],
    preference: "",
    choices: listOf(v.choices).map(itemOf),
    reason: "",
  };
}

function wire(item: ReviewItem, choice: boolean): Record<string, unknown> {
  const out: Record<string, unknown> = { raw: item.raw, start: item.start, evidence: item.evidence, entity: item.entity };
  if (choice) out.scope = item.scope;
  return out;
}

/**
 * The "position_review" request of the form. A list status sends the list
 * that goes with it (none for "none", the scenario groups for "multiple", else
 * the single list with its kind and scope); a first-choice verdict sends its
 * choices ("none" sends none). Neither set: no status and no preference, which
 * the server refuses with its own message.
 */
export function reviewRequest(p: number, sample: number, revision: number, f: PositionForm): Record<string, unknown> {
  const req: Record<string, unknown> = { p, sample, revision };
  if (f.status) {
    req.status = f.status;
    if (f.status === "multiple") {
      req.groups = f.groups.map((g) => ({ scope: g.scope, status: g.status, entries: g.entries.map((e) => wire(e, false)) }));
    } else {
      req.listScope = f.listScope;
      req.entries = f.status === "none" ? [] : f.entries.map((e) => wire(e, false));
      req.kind = f.kind;
    }
  }
  if (f.preference) {
    req.preference = f.preference;
    req.choices = f.preference === "none" ? [] : f.choices.map((e) => wire(e, true));
  }
  req.reason = f.reason;
  return req;
}

/** Moves element `i` of `list` by `by` places (in place); out-of-range moves do nothing. */
export function move<T>(list: T[], i: number, by: number): void {
  const j = i + by;
  if (i < 0 || i >= list.length || j < 0 || j >= list.length) return;
  const [x] = list.splice(i, 1);
  list.splice(j, 0, x);
}

/** Code-point offset of UTF-16 offset `unit` in `text` (a unit inside a pair counts as the pair's start). */
export function toCodePoint(text: string, unit: number): number {
  const index = codePointIndex(text);
  let lo = 0;
  let hi = index.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (index[mid] <= unit) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// Ends of a sentence or line in an answer; list markers and headings end at the line break.
const STOPS = new Set(["\n", "。", "！", "？", "!", "?", "；", ";"]);

/**
 * The sentence of `text` around the UTF-16 range [a, b): from after the
 * previous stop to the next stop included, blanks trimmed, as a text that
 * still contains the range. The server checks that the sentence covers the
 * name, so it is cut from the body itself, never rebuilt.
 */
export function sentenceAround(text: string, a: number, b: number): string {
  let s = a;
  while (s > 0 && !STOPS.has(text[s - 1])) s--;
  let e = b;
  while (e < text.length && !STOPS.has(text[e])) e++;
  if (e < text.length && text[e] !== "\n") e++;
  while (s < a && /\s/.test(text[s])) s++;
  while (e > b && /\s/.test(text[e - 1])) e--;
  return text.slice(s, e);
}

/** A new item for the UTF-16 range [a, b) of the answer `text` chosen by the reader. */
export function itemFromRange(text: string, a: number, b: number): ReviewItem | null {
  const raw = text.slice(a, b);
  const lead = raw.length - raw.trimStart().length;
  const trail = raw.length - raw.trimEnd().length;
  const s = a + lead;
  const e = b - trail;
  if (e <= s) return null;
  return { raw: text.slice(s, e), start: toCodePoint(text, s), evidence: sentenceAround(text, s, e), entity: "auto", scope: "" };
}
