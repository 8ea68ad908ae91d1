// Sample filters shared by the overview and the samples table. A filter field
// left empty matches everything; the period is a closed range of local days.
import type { Payload } from "./types";

export interface SampleFilter {
  job?: number | null;
  q?: number | null;
  channel?: string;
  /** requested model version */
  model?: string;
  state?: string;
  outcome?: string;
  tone?: string;
  /** text searched in the question (case-insensitive) */
  text?: string;
  /** first and last day, "YYYY-MM-DD" in local time, inclusive */
  from?: string;
  to?: string;
}

/** Local calendar day of a time in seconds, as "YYYY-MM-DD". */
export function dayOf(seconds: number): string {
  const d = new Date(seconds * 1000);
  const m = String(d.getMonth() + 1).padStart(2, "0");
  const day = String(d.getDate()).padStart(2, "0");
  return `${d.getFullYear()}-${m}-${day}`;
}

/** Time a sample belongs to: its outcome time, else its planned time. */
export function sampleTime(s: Payload): number | null {
  if (typeof s.at === "number") return s.at;
  if (typeof s.due === "number") return s.due;
  return null;
}

export function matches(s: Payload, f: SampleFilter): boolean {
  if (f.job != null && s.job !== f.job) return false;
  if (f.q != null && s.q !== f.q) return false;
  if (f.channel && s.channel !== f.channel) return false;
  if (f.model && s.model !== f.model) return false;
  if (f.state && s.state !== f.state) return false;
  if (f.outcome && s.outcome !== f.outcome) return false;
  if (f.tone && s.ownTone !== f.tone) return false;
  if (f.text) {
    const q = typeof s.question === "string" ? s.question.toLowerCase() : "";
    if (!q.includes(f.text.toLowerCase())) return false;
  }
  if (f.from || f.to) {
    const t = sampleTime(s);
    if (t === null) return false;
    const day = dayOf(t);
    if (f.from && day < f.from) return false;
    if (f.to && day > f.to) return false;
  }
  return true;
}

/** Samples matching `f`, newest first (by time, then id). */
export function filterSamples(all: Iterable<Payload>, f: SampleFilter): Payload[] {
  const picked: Payload[] = [];
  for (const s of all) if (matches(s, f)) picked.push(s);
  // Sort keys in typed arrays: at 100,000 samples the comparator runs about
  // two million times, and reading payload fields there costs most of it.
  const n = picked.length;
  const time = new Float64Array(n);
  const id = new Float64Array(n);
  const order = new Uint32Array(n);
  for (let i = 0; i < n; i++) {
    time[i] = sampleTime(picked[i]) ?? 0;
    id[i] = picked[i].id;
    order[i] = i;
  }
  order.sort((a, b) => time[b] - time[a] || id[b] - id[a]);
  const out = new Array<Payload>(n);
  for (let i = 0; i < n; i++) out[i] = picked[order[i]];
  return out;
}

export type MenuKey = "channel" | "model" | "state" | "outcome" | "ownTone";

/** Distinct values of each menu key over the samples, sorted, in one pass. */
export function menus(all: Iterable<Payload>): Record<MenuKey, string[]> {
  const keys: MenuKey[] = ["channel", "model", "state", "outcome", "ownTone"];
  const seen = keys.map(() => new Set<string>());
  for (const s of all) {
    for (let k = 0; k < keys.length; k++) {
      const v = s[keys[k]];
      if (typeof v === "string" && v) seen[k].add(v);
    }
  }
  return Object.fromEntries(keys.map((k, i) => [k, [...seen[i]].sort()])) as Record<MenuKey, string[]>;
}
