// Sample filters shared by the overview and the samples table. A filter field
// left empty matches everything; the period is a closed range of local days.
// A filter travels in the address too (a shared or reloaded view): read back
// from there, a value that is malformed or names nothing held is dropped.
import { linkDomain, ownToneWord } from "./metrics/words";
import { keptWhileSamplesHold } from "./state";
import type { Entity, Payload } from "./types";

export interface SampleFilter {
  job?: number | null;
  q?: number | null;
  channel?: string;
  /** requested model version */
  model?: string;
  state?: string;
  outcome?: string;
  tone?: string;
  /** text searched in the question and what is known of the answer (widths and case folded) */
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

/**
 * Whether `a` comes before `b` in the samples table's default order: newest
 * time, then highest id, first (the order `filterSamples` sorts by).
 */
export function newerThan(a: Payload, b: Payload): boolean {
  const ta = sampleTime(a) ?? 0;
  const tb = sampleTime(b) ?? 0;
  return ta !== tb ? ta > tb : a.id > b.id;
}

/** Entity names by id, for searching the names an answer's claims are about. */
export type Names = ReadonlyMap<number, string>;
const NO_NAMES: Names = new Map();

// One map per catalogue object (a new one comes with each full reply only),
// and beside it, per names map, the brands each model belongs to and the own
// brands, whose payload figures say whether they are named.
interface Kin { owners: ReadonlyMap<number, readonly number[]>; own: ReadonlySet<number> }
const namesCache = new WeakMap<object, Names>();
const kinCache = new WeakMap<Names, Kin>();

/** The brands a model belongs to, as the figures count them: its "brands" list, else its "parent". */
export function brandsOf(e: Entity): number[] {
  const list = Array.isArray(e.brands) ? e.brands.filter((b): b is number => typeof b === "number") : [];
  return list.length ? list : typeof e.parent === "number" ? [e.parent] : [];
}

/** The names of a catalogue's entities, for `filterSamples`. */
export function namesOf(catalog: unknown): Names {
  if (!catalog || typeof catalog !== "object") return NO_NAMES;
  let names = namesCache.get(catalog);
  if (!names) {
    const raw = (catalog as { entities?: Entity[] }).entities;
    const entities = (Array.isArray(raw) ? raw : []).filter((e) => e && typeof e === "object" && typeof e.id === "number");
    names = new Map(entities.map((e) => [e.id, e.name]));
    const owners = new Map<number, number[]>();
    const own = new Set<number>();
    for (const e of entities) {
      if (e.kind === "brand") {
        if (e.side === "own") own.add(e.id);
        continue;
      }
      const brands = brandsOf(e);
      if (brands.length) owners.set(e.id, brands);
    }
    namesCache.set(catalog, names);
    kinCache.set(names, { owners, own });
  }
  return names;
}

// The held payload carries no answer body: what an answer is searched by is
// what the page holds of it (the entities its claims are about, its first
// choice, the brands its figures count as named, the domains of its cited
// pages; claim topics are not held, for memory).
// Nothing is kept per sample: at 100,000 samples a joined text per sample
// would hold hundreds of megabytes; each field is tested in place and the
// first hit ends the sample.

/**
 * A text as the claims compare names: NFKC, then full case folding (upper
 * then lower case folds "ß" and "ẞ" alike), so "ＫＯＮＡ" reads "kona".
 */
export function fold(t: string): string {
  return NON_ASCII.test(t) ? t.normalize("NFKC").toUpperCase().toLowerCase() : t.toLowerCase();
}
const NON_ASCII = /[^\x00-\x7f]/;
/** Field texts remembered per search: questions and domains repeat across samples, their folds need not. */
const MAX_REMEMBERED = 50000;

/** A test of one field for `text`, both folded as `fold` folds. */
export type TextTest = (v: unknown) => boolean;
export function textTest(text: string): TextTest {
  const needle = fold(text);
  const asciiNeedle = !NON_ASCII.test(needle);
  const uncased = needle === needle.toUpperCase();
  const seen = new Map<string, boolean>();
  return (v) => {
    if (typeof v !== "string") return false;
    // An ASCII field folds to itself lower-cased, and holds no other letters.
    if (!NON_ASCII.test(v)) return asciiNeedle && (uncased ? v.includes(needle) : v.toLowerCase().includes(needle));
    let hit = seen.get(v);
    if (hit === undefined) {
      hit = fold(v).includes(needle);
      if (seen.size < MAX_REMEMBERED) seen.set(v, hit);
    }
    return hit;
  };
}

/**
 * A search: the field test, and the catalogue entities it finds by name,
 * a brand bringing its models along, so that a brand's name finds every
 * answer its mention rate (with models) counts.
 */
export interface Search { test: TextTest; found: ReadonlySet<number>; ownFound: ReadonlySet<number> }
export function searchOf(text: string, names: Names = NO_NAMES): Search {
  const test = textTest(text);
  const found = new Set<number>();
  for (const [id, name] of names) if (test(name)) found.add(id);
  const kin = kinCache.get(names);
  for (const [id, brands] of kin?.owners ?? []) if (brands.some((b) => found.has(b))) found.add(id);
  return { test, found, ownFound: new Set([...found].filter((id) => kin?.own.has(id))) };
}

const ENTITY_KEY = /^e:(\d+)$/;

/** Whether sample `s` holds the searched text in its question or in what is known of its answer. */
export function mentions(s: Payload, { test, found, ownFound }: Search): boolean {
  if (test(s.question)) return true;
  if (found.size) {
    for (const c of Array.isArray(s.entities) ? s.entities : []) {
      if (Array.isArray(c) && typeof c[0] === "number" && found.has(c[0])) return true;
    }
    // An own brand's figures say whether it or one of its models is named.
    const by = s.byBrand;
    if (ownFound.size && by && typeof by === "object" && !Array.isArray(by)) {
      for (const id of ownFound) {
        const f = (by as Record<string, unknown>)[id] as { mention?: unknown; modelMention?: unknown } | null | undefined;
        if (f && typeof f === "object" && (f.mention === true || f.modelMention === true)) return true;
      }
    }
  }
  // A first choice: a catalogue entity by key, one outside the catalogue by its own name ("x:<name>").
  const pos = s.position;
  if (pos && typeof pos === "object") {
    for (const key of [pos.firstBrand, pos.firstModel]) {
      if (typeof key !== "string") continue;
      if (key.startsWith("x:") ? test(key.slice(2)) : found.has(Number(ENTITY_KEY.exec(key)?.[1] ?? NaN))) return true;
    }
  }
  for (const l of Array.isArray(s.links) ? s.links : []) {
    if (l && typeof l === "object" && test(linkDomain(l))) return true;
  }
  return false;
}

export function matches(s: Payload, f: SampleFilter, names: Names = NO_NAMES, text = f.text ? searchOf(f.text, names) : null): boolean {
  if (f.job != null && s.job !== f.job) return false;
  if (f.q != null && s.q !== f.q) return false;
  if (f.channel && s.channel !== f.channel) return false;
  if (f.model && s.model !== f.model) return false;
  if (f.state && s.state !== f.state) return false;
  if (f.outcome && s.outcome !== f.outcome) return false;
  if (f.tone && ownToneWord(s) !== f.tone) return false;
  if (text && !mentions(s, text)) return false;
  if (f.from || f.to) {
    const t = sampleTime(s);
    if (t === null) return false;
    const day = dayOf(t);
    if (f.from && day < f.from) return false;
    if (f.to && day > f.to) return false;
  }
  return true;
}

/** Samples matching `f`, newest first (by time, then id); `names` lets the search find claims by entity name. */
export function filterSamples(all: Iterable<Payload>, f: SampleFilter, names: Names = NO_NAMES): Payload[] {
  const picked: Payload[] = [];
  const text = f.text ? searchOf(f.text, names) : null;
  for (const s of all) if (matches(s, f, names, text)) picked.push(s);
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
  const last = keys.length - 1;
  for (const s of all) {
    for (let k = 0; k < last; k++) {
      const v = s[keys[k]];
      if (typeof v === "string" && v) seen[k].add(v);
    }
    // The own tone as the pages say it: an undecided one by its judge task.
    if (typeof s.ownTone === "string" && s.ownTone) seen[last].add(ownToneWord(s));
  }
  return Object.fromEntries(keys.map((k, i) => [k, [...seen[i]].sort()])) as Record<MenuKey, string[]>;
}

const keptMenus = keptWhileSamplesHold<Record<MenuKey, string[]>>();

/**
 * The menus of a held state, read once per change of it: each page's filter
 * bar asks for them when opened, and a year of samples takes a good part of a
 * second. The arrays are shared: read them, never change them.
 */
export function menusOfHeld(h: { samples: Map<number, Payload>; samplesVersion: number } | null): Record<MenuKey, string[]> {
  return keptMenus(h, [h], () => menus(h?.samples.values() ?? []));
}

// ---- the filter in the address

const FILTER_KEYS = ["from", "to", "job", "q", "channel", "model", "state", "outcome", "tone", "text"] as const;
type FilterKey = (typeof FILTER_KEYS)[number];
/** The keys of the fields the overview shows (the samples and export pages show all). */
export const SHORT_FILTER_KEYS: readonly FilterKey[] = ["from", "to", "job", "channel", "model"];
const MAX_VALUE = 200;

/** What a filter read from the address may hold: for each listed key, the values held today. */
export type Known = Partial<Record<"job" | "q", ReadonlySet<number>> & Record<"channel" | "model" | "state" | "outcome" | "tone", ReadonlySet<string>>>;

/** The filter as address parameters (empty fields left out). */
export function filterToQuery(f: SampleFilter): Record<string, string> {
  const out: Record<string, string> = {};
  for (const k of FILTER_KEYS) {
    const v = f[k];
    if (v !== undefined && v !== null && v !== "") out[k] = String(v);
  }
  return out;
}

/** The address parameters but those of `keys`. */
export function withoutKeys(query: Record<string, string>, keys: readonly string[]): Record<string, string> {
  return Object.fromEntries(Object.entries(query).filter(([k]) => !keys.includes(k)));
}

/** The address parameters that are not the filter's. */
export function withoutFilter(query: Record<string, string>): Record<string, string> {
  return withoutKeys(query, FILTER_KEYS);
}

/**
 * The filter an address asks for, over the keys `keys`: days must be real
 * "YYYY-MM-DD" dates, ids positive integers, texts at most 200 characters,
 * and a value of a key listed in `known` one of the values held.
 */
export function filterFromQuery(query: Record<string, string>, known: Known = {}, keys: readonly string[] = FILTER_KEYS): SampleFilter {
  const f: SampleFilter = {};
  for (const k of FILTER_KEYS) {
    const v = query[k];
    if (!keys.includes(k) || typeof v !== "string" || v === "" || v.length > MAX_VALUE) continue;
    if (k === "from" || k === "to") {
      if (/^\d{4}-\d{2}-\d{2}$/.test(v) && !Number.isNaN(Date.parse(v)) && new Date(v).toISOString().startsWith(v)) f[k] = v;
    } else if (k === "job" || k === "q") {
      const n = /^[1-9]\d{0,14}$/.test(v) ? Number(v) : 0;
      if (n && (!known[k] || known[k]!.has(n))) f[k] = n;
    } else if (k === "text") {
      f.text = v;
    } else if (!known[k] || known[k]!.has(v)) {
      f[k] = v;
    }
  }
  return f;
}

// ---- a drill-down's samples in the address: ids as ascending runs, "1-40,52,60-61"

const MAX_DRILL_IDS = 200000;

/** Sample ids as runs of consecutive ids. */
export function idsToText(ids: Iterable<number>): string {
  const sorted = [...new Set(ids)].filter((n) => Number.isInteger(n) && n > 0).sort((a, b) => a - b);
  const out: string[] = [];
  for (let i = 0; i < sorted.length; ) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j++;
    out.push(j > i ? `${sorted[i]}-${sorted[j]}` : String(sorted[i]));
    i = j + 1;
  }
  return out.join(",");
}

/** The ids of `idsToText`'s form, or null for a malformed text or more than 200,000 ids. */
export function idsFromText(text: string): number[] | null {
  if (!/^\d{1,15}(-\d{1,15})?(,\d{1,15}(-\d{1,15})?)*$/.test(text)) return null;
  const out: number[] = [];
  for (const run of text.split(",")) {
    const [a, b = a] = run.split("-").map(Number);
    if (a < 1 || b < a || out.length + (b - a + 1) > MAX_DRILL_IDS) return null;
    for (let n = a; n <= b; n++) out.push(n);
  }
  return out;
}
