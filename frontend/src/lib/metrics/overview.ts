// The overview's figures as the pages ask for them: sets of a list in one
// pass, or ranges of the overview's list from the sums kept per day.
import type { Entity, Payload } from "../types";
import { GROUP_ONLY, spansFor, type Grouping, type Span } from "./days";
import type { Overview, Parts } from "./figures";
import { contextOf, keptFor } from "./records";
import { allParts, shapeOf, Sums, Tally } from "./tallies";

/**
 * Several sets of figures in one pass: `slots` names the sets a sample adds
 * to (none, one or more of 0 to parts.length - 1; the array is read before
 * the next call, so it may be reused), and what a sample says is worked out
 * once for all of them. Only answered samples (state "done")
 * count; `entities` names the catalogue's brands for the per-entity figures.
 */
export function overviews(samples: Iterable<Payload>, entities: Entity[], parts: Parts[], slots: (s: Payload) => readonly number[]): Overview[] {
  const ctx = contextOf(entities);
  const facts = keptFor(ctx);
  const list = Array.isArray(samples) ? samples : [...samples];
  // A set's answers are listed again from the samples only when one of its lists is read:
  // keeping them while counting cost a year of answers three arrays per computation.
  const membersOf = (slot: number) => () => list.filter((s) => s.state === "done" && slots(s).includes(slot));
  const rank: number[] = [];
  const full = parts.map(allParts);
  const tallies = full.map((p) => new Tally(shapeOf(ctx, p)));
  const at = facts.slotsOf(list);
  for (let j = 0; j < list.length; j++) {
    const s = list[j];
    if (s.state !== "done") continue;
    const to = slots(s);
    if (!to.length) continue;
    let k = at[j];
    if (k < 0 || !facts.holds(k, s)) at[j] = k = facts.slotFor(s);
    rank[k] = j;
    for (const i of to) tallies[i]?.add(facts, k);
  }
  return tallies.map((t, i) => {
    const sums = new Sums(ctx, full[i], membersOf(i), facts, list, rank);
    sums.merge(t);
    return sums.finish();
  });
}

/**
 * Makes the records of the answers of `samples` from `from` on, ahead of a
 * computation, until the clock (`performance.now()`) passes `until`; returns
 * where it stopped (samples.length once all are made).
 */
export function keepFacts(samples: readonly Payload[], entities: Entity[], from: number, until: number): number {
  const facts = keptFor(contextOf(entities));
  for (let i = from; i < samples.length; i++) {
    const s = samples[i];
    if (s && s.state === "done") facts.slotFor(s);
    if ((i & 255) === 255 && performance.now() > until) return i + 1;
  }
  return samples.length;
}

const FIRST: readonly number[] = [0];

/**
 * Aggregates `samples` (already filtered). Only answered samples (state
 * "done") count; `entities` names the catalogue's brands for the per-entity
 * figures (own brands and rivals). Every rate is over the answered samples.
 */
export function overview(samples: Iterable<Payload>, entities: Entity[], parts: Parts = {}): Overview {
  return overviews(samples, entities, [parts], () => FIRST)[0];
}

/**
 * The figures of each span over the answered samples of `list`, as
 * `overviews` counts them: from the tallies kept per local day (and per day
 * and group of `grouping`) for the days a span holds whole, and answer by
 * answer for the rest. The tallies are kept for the next call with the same
 * list, and for the unchanged days of the next list.
 */
export function spanOverviews(list: Payload[], entities: Entity[], ranges: Span[], grouping: Grouping | null = null): Overview[] {
  const ctx = contextOf(entities);
  const index = spansFor(list, ctx);
  return ranges.map((r) => {
    const key = r.group ?? null;
    const by = key === null ? null : grouping;
    const sums = new Sums(ctx, key === null ? { ...allParts(r.parts), days: false } : GROUP_ONLY, () => index.members(r.start, r.end, by, key), index.kept, index.list, index.rank);
    index.sum(sums, r.start, r.end, by, key);
    return sums.finish();
  });
}

/** The groups of `grouping` among the answered samples of `list`, in first-met order (kept with the day index). */
export function spanGroupKeys(list: Payload[], entities: Entity[], grouping: Grouping): string[] {
  return spansFor(list, contextOf(entities)).groups(grouping).keys;
}
