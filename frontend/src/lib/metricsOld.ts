// Overview figures aggregated from the per-sample dashboard payloads. Where a
// payload states a figure (the own-brand mention and recommendation flags, the
// judged tone, the first choice, the attributed links) it is taken as given.
// Every figure keeps the ids of the samples behind it for the drill-down.
import { dayOf } from "./filters";
import type { Entity, Link, Payload } from "./types";

export interface Rate { hits: number; total: number; ids: number[] }
export interface Count { key: string; count: number; ids: number[] }

/**
 * One brand row of the comparison. "mention" is the brand itself named: for an
 * own brand the payload's per-brand "mention" flag, for a rival the same rule
 * over the answer's claims (a claim about the brand's own id). "withModels" is
 * the brand or one of its models named: for an own brand the payload's
 * per-brand "mention" or "modelMention", for a rival its models' claims count
 * too. Share of voice is answers, not claims: each answer that names the brand
 * (or one of its models) counts once, over the sum of those counts for every
 * brand, so one long answer cannot outweigh the others.
 */
export interface EntityFigure {
  entity: number; name: string; side: string;
  mention: Rate; withModels: Rate; first: Rate; voice: number; voiceShare: number;
}

/** Answers with a recommendation action, per own brand (claims about the brand or its models). */
export interface ActionFigure { brand: number; name: string; counts: Record<string, Count> }

export interface Overview {
  answered: number;
  answeredIds: number[];
  /** The payload's "mention": an own brand itself named. */
  ownMention: Rate;
  /** The payload's "mention" or "modelMention": an own brand or own model named. */
  ownWithModels: Rate;
  ownRec: Rate;
  ownCite: Rate;
  entities: EntityFigure[];
  tones: Count[];
  /** Every action met on an own brand's claims, most answers first. */
  actionKeys: string[];
  actions: ActionFigure[];
  /** Answers citing each domain, and each own site. */
  domains: Count[];
  ownSiteLinks: Count[];
  days: DayPoint[];
}

export interface DayPoint { day: string; answered: number; ownMention: number; rivalMention: Record<number, number>; ids: number[] }

/** One claim of a payload's "entities" list: [entity, action, tone, choices, topic, method, profile]. */
function claimsOf(s: Payload): { entity: number; action: string; tone: string }[] {
  const out: { entity: number; action: string; tone: string }[] = [];
  for (const c of Array.isArray(s.entities) ? s.entities : []) {
    if (!Array.isArray(c)) continue;
    const entity = typeof c[0] === "number" ? c[0] : 0;
    out.push({ entity, action: typeof c[1] === "string" ? c[1] : "", tone: typeof c[2] === "string" ? c[2] : "" });
  }
  return out;
}

export function linkDomain(l: Link): string {
  if (typeof l.domain === "string" && l.domain) return l.domain;
  if (typeof l.url === "string") {
    try {
      return new URL(l.url).hostname;
    } catch {
      return "";
    }
  }
  return "";
}

function rate(): Rate {
  return { hits: 0, total: 0, ids: [] };
}

/** Counts `id` once per key: callers visit one sample at a time. */
function bump(m: Map<string, Count>, key: string, id: number): void {
  let c = m.get(key);
  if (!c) m.set(key, (c = { key, count: 0, ids: [] }));
  if (c.ids[c.ids.length - 1] !== id) {
    c.count++;
    c.ids.push(id);
  }
}

function sorted(m: Map<string, Count>, limit = Infinity): Count[] {
  return [...m.values()].sort((a, b) => b.count - a.count || (a.key < b.key ? -1 : 1)).slice(0, limit);
}

function hit(r: Rate, yes: boolean, id: number): void {
  r.total++;
  if (yes) { r.hits++; r.ids.push(id); }
}

/** The brands a model belongs to: its "brands" list, else its "parent". */
function ownersOf(e: Entity): number[] {
  const list = Array.isArray(e.brands) ? e.brands.filter((b): b is number => typeof b === "number") : [];
  if (list.length) return list;
  return typeof e.parent === "number" ? [e.parent] : [];
}

/** The payload's per-brand figures of `brand`, or undefined when the brand is not in the sample's scope. */
function brandFigures(s: Payload, brand: number): Record<string, unknown> | undefined {
  const by = s.byBrand;
  if (!by || typeof by !== "object" || Array.isArray(by)) return undefined;
  const f = (by as Record<string, unknown>)[String(brand)];
  return f && typeof f === "object" && !Array.isArray(f) ? (f as Record<string, unknown>) : undefined;
}

/**
 * Aggregates `samples` (already filtered). Only answered samples (state
 * "done") count; `entities` names the catalogue's brands for the per-entity
 * figures (own brands and rivals). Every rate is over the answered samples.
 */
export function overview(samples: Payload[], entities: Entity[]): Overview {
  const brands = entities.filter((e) => e.kind === "brand");
  const byEntity = new Map<number, EntityFigure>();
  for (const e of brands) {
    byEntity.set(e.id, {
      entity: e.id, name: e.name, side: e.side, mention: rate(), withModels: rate(), first: rate(), voice: 0, voiceShare: 0,
    });
  }
  // A claim about a model counts for each brand the model belongs to.
  const groupsOf = new Map<number, number[]>();
  for (const e of entities) {
    if (e.kind === "brand") groupsOf.set(e.id, [e.id]);
    else groupsOf.set(e.id, ownersOf(e).filter((b) => byEntity.has(b)));
  }
  const ownBrands = brands.filter((b) => b.side === "own");
  const o: Overview = {
    answered: 0, answeredIds: [], ownMention: rate(), ownWithModels: rate(), ownRec: rate(), ownCite: rate(),
    entities: [], tones: [], actionKeys: [], actions: [], domains: [], ownSiteLinks: [], days: [],
  };
  const tones = new Map<string, Count>();
  const actions = new Map<number, Map<string, Count>>(ownBrands.map((b) => [b.id, new Map()]));
  const actionTotals = new Map<string, Count>();
  const domains = new Map<string, Count>();
  const ownSites = new Map<string, Count>();
  const days = new Map<string, DayPoint>();
  let voiceTotal = 0;
  for (const s of samples) {
    if (s.state !== "done") continue;
    o.answered++;
    o.answeredIds.push(s.id);
    hit(o.ownMention, s.mention === true, s.id);
    hit(o.ownWithModels, s.mention === true || s.modelMention === true, s.id);
    if (s.rec !== null && s.rec !== undefined) hit(o.ownRec, s.rec === true, s.id);
    if (s.cite !== null && s.cite !== undefined) hit(o.ownCite, s.cite === true, s.id);
    if (typeof s.ownTone === "string" && s.ownTone) bump(tones, s.ownTone, s.id);
    const itself = new Set<number>();
    const group = new Set<number>();
    for (const c of claimsOf(s)) {
      if (byEntity.has(c.entity)) itself.add(c.entity);
      for (const b of groupsOf.get(c.entity) ?? []) {
        group.add(b);
        const m = actions.get(b);
        if (m && c.action) {
          bump(m, c.action, s.id);
          bump(actionTotals, c.action, s.id);
        }
      }
    }
    // The position view names entities by key: "e:<id>" for catalogue entities.
    const first = s.position && typeof s.position === "object" ? String(s.position.firstBrand ?? "") : "";
    for (const f of byEntity.values()) {
      let named = itself.has(f.entity);
      let withModels = group.has(f.entity);
      if (f.side === "own") {
        const p = brandFigures(s, f.entity);
        if (p) {
          named = p.mention === true;
          withModels = named || p.modelMention === true;
        }
      }
      hit(f.mention, named, s.id);
      hit(f.withModels, withModels, s.id);
      hit(f.first, first === `e:${f.entity}`, s.id);
      if (withModels) {
        f.voice++;
        voiceTotal++;
      }
    }
    for (const l of Array.isArray(s.links) ? s.links : []) {
      if (!l || typeof l !== "object") continue;
      const d = linkDomain(l);
      if (d) bump(domains, d, s.id);
      if (l.target === true && d) bump(ownSites, d, s.id);
    }
    if (typeof s.at === "number") {
      const day = dayOf(s.at);
      let p = days.get(day);
      if (!p) days.set(day, (p = { day, answered: 0, ownMention: 0, rivalMention: {}, ids: [] }));
      p.answered++;
      p.ids.push(s.id);
      if (s.mention === true) p.ownMention++;
      for (const b of itself) {
        if (byEntity.get(b)?.side === "rival") p.rivalMention[b] = (p.rivalMention[b] ?? 0) + 1;
      }
    }
  }
  for (const f of byEntity.values()) f.voiceShare = voiceTotal ? f.voice / voiceTotal : 0;
  o.entities = [...byEntity.values()].sort((a, b) =>
    (a.side === b.side ? 0 : a.side === "own" ? -1 : 1) || b.mention.hits - a.mention.hits || a.entity - b.entity);
  o.tones = sorted(tones);
  o.actionKeys = sorted(actionTotals).map((c) => c.key);
  o.actions = ownBrands.map((b) => ({ brand: b.id, name: b.name, counts: Object.fromEntries(actions.get(b.id)!) }));
  o.domains = sorted(domains, 15);
  o.ownSiteLinks = sorted(ownSites, 15);
  o.days = [...days.values()].sort((a, b) => (a.day < b.day ? -1 : 1));
  return o;
}

/** Day series for a line chart: rate per day in percent, one decimal. */
export function daySeries(days: DayPoint[], pick: (d: DayPoint) => number): [string, number][] {
  return days.map((d) => [d.day, d.answered ? Math.round((pick(d) / d.answered) * 1000) / 10 : 0]);
}
