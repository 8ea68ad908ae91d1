// Overview figures aggregated from the per-sample dashboard payloads. Where a
// payload states a figure (the own-brand mention and recommendation flags, the
// judged tone, the first choice, the attributed links) it is taken as given.
// Every figure keeps the ids of the samples behind it for the drill-down.
import { dayOf } from "./filters";
import type { Entity, Link, Payload } from "./types";

export interface Rate { hits: number; total: number; ids: number[] }
export interface Count { key: string; count: number; ids: number[] }

export interface EntityFigure {
  entity: number; name: string; side: string;
  mention: Rate; first: Rate; voice: number; voiceShare: number;
}

export interface Overview {
  answered: number;
  answeredIds: number[];
  ownMention: Rate;
  ownRec: Rate;
  ownCite: Rate;
  entities: EntityFigure[];
  tones: Count[];
  actions: Count[];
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

function bump(m: Map<string, Count>, key: string, id: number): void {
  let c = m.get(key);
  if (!c) m.set(key, (c = { key, count: 0, ids: [] }));
  c.count++;
  if (c.ids[c.ids.length - 1] !== id) c.ids.push(id);
}

function sorted(m: Map<string, Count>, limit = Infinity): Count[] {
  return [...m.values()].sort((a, b) => b.count - a.count || (a.key < b.key ? -1 : 1)).slice(0, limit);
}

/**
 * Aggregates `samples` (already filtered). Only answered samples (state
 * "done") count; `entities` names the catalogue's brands for the per-entity
 * figures (own brands and rivals).
 */
export function overview(samples: Payload[], entities: Entity[]): Overview {
  const brands = entities.filter((e) => e.kind === "brand");
  const byEntity = new Map<number, EntityFigure>();
  for (const e of brands) {
    byEntity.set(e.id, { entity: e.id, name: e.name, side: e.side, mention: rate(), first: rate(), voice: 0, voiceShare: 0 });
  }
  // A model's claims count for its brand.
  const brandOf = new Map<number, number>();
  for (const e of entities) brandOf.set(e.id, e.kind === "brand" ? e.id : (e.parent ?? e.id));
  const o: Overview = {
    answered: 0, answeredIds: [], ownMention: rate(), ownRec: rate(), ownCite: rate(), entities: [],
    tones: [], actions: [], domains: [], ownSiteLinks: [], days: [],
  };
  const tones = new Map<string, Count>();
  const actions = new Map<string, Count>();
  const domains = new Map<string, Count>();
  const ownSites = new Map<string, Count>();
  const days = new Map<string, DayPoint>();
  let voiceTotal = 0;
  for (const s of samples) {
    if (s.state !== "done") continue;
    o.answered++;
    o.answeredIds.push(s.id);
    o.ownMention.total++;
    if (s.mention === true) { o.ownMention.hits++; o.ownMention.ids.push(s.id); }
    if (s.rec !== null && s.rec !== undefined) {
      o.ownRec.total++;
      if (s.rec === true) { o.ownRec.hits++; o.ownRec.ids.push(s.id); }
    }
    if (s.cite !== null && s.cite !== undefined) {
      o.ownCite.total++;
      if (s.cite === true) { o.ownCite.hits++; o.ownCite.ids.push(s.id); }
    }
    if (typeof s.ownTone === "string" && s.ownTone) bump(tones, s.ownTone, s.id);
    const named = new Set<number>();
    for (const c of claimsOf(s)) {
      const b = brandOf.get(c.entity);
      if (b !== undefined && byEntity.has(b)) {
        named.add(b);
        byEntity.get(b)!.voice++;
        voiceTotal++;
      }
      if (c.action) bump(actions, c.action, s.id);
    }
    // The position view names entities by key: "e:<id>" for catalogue entities.
    const first = s.position && typeof s.position === "object" ? String(s.position.firstBrand ?? "") : "";
    for (const f of byEntity.values()) {
      f.mention.total++;
      f.first.total++;
      if (named.has(f.entity)) { f.mention.hits++; f.mention.ids.push(s.id); }
      if (first === `e:${f.entity}`) { f.first.hits++; f.first.ids.push(s.id); }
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
      for (const b of named) {
        if (byEntity.get(b)?.side === "rival") p.rivalMention[b] = (p.rivalMention[b] ?? 0) + 1;
      }
    }
  }
  for (const f of byEntity.values()) f.voiceShare = voiceTotal ? f.voice / voiceTotal : 0;
  o.entities = [...byEntity.values()].sort((a, b) =>
    (a.side === b.side ? 0 : a.side === "own" ? -1 : 1) || b.mention.hits - a.mention.hits || a.entity - b.entity);
  o.tones = sorted(tones);
  o.actions = sorted(actions);
  o.domains = sorted(domains, 15);
  o.ownSiteLinks = sorted(ownSites, 15);
  o.days = [...days.values()].sort((a, b) => (a.day < b.day ? -1 : 1));
  return o;
}

/** Day series for a line chart: rate per day in percent, one decimal. */
export function daySeries(days: DayPoint[], pick: (d: DayPoint) => number): [string, number][] {
  return days.map((d) => [d.day, d.answered ? Math.round((pick(d) / d.answered) * 1000) / 10 : 0]);
}
