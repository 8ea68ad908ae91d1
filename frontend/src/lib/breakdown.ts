// The overview's figures split by channel or by model version: each group is
// measured by `overview` itself, so a group's row reads exactly like the
// cards and the brand table read for all samples.
import { lazyIds, overviews, type Overview, type Parts, type Rate } from "./metrics";
import type { Entity, Payload } from "./types";

export type BreakdownKey = "channel" | "model" | "question";
export const BREAKDOWNS: [BreakdownKey, string][] = [["channel", "按渠道"], ["model", "按模型版本"], ["question", "按问题"]];

/** The value a sample is grouped by; a sample without one forms its own group. */
export const UNKNOWN_GROUP = "未记录";

export interface GroupFigures {
  key: string;
  figures: Overview;
  /** Own brands together: answers naming one of them (or their models), over all brands' answers. */
  ownVoice: number;
  /** Answers whose first choice is an own brand. */
  ownFirst: Rate;
  /** Answers whose own tone is favourable, over the answers that give the own side a judged tone. */
  ownPositive: Rate;
  /** Answers naming a rival brand or one of its models. */
  rivalNamed: Rate;
  /** The rivals named in most answers, at most three. */
  rivals: { name: string; count: number }[];
}

/** Own-side summaries of one group's figures: they add up what the brand rows say. */
function ownFigures(o: Overview): Omit<GroupFigures, "key" | "figures"> {
  const own = o.entities.filter((e) => e.side === "own");
  // The ids are read only when a row is opened.
  const ownFirst = lazyIds<Rate>({ hits: own.reduce((n, e) => n + e.first.hits, 0), total: o.answered }, () => own.flatMap((e) => e.first.ids));
  const rivals = o.entities.filter((e) => e.side !== "own" && e.withModels.hits > 0);
  return {
    ownVoice: own.reduce((n, e) => n + e.voiceShare, 0), ownFirst, ownPositive: o.ownPositive,
    rivalNamed: o.rivalNamed,
    rivals: rivals.sort((a, b) => b.withModels.hits - a.withModels.hits || a.entity - b.entity).slice(0, 3)
      .map((e) => ({ name: e.name, count: e.withModels.hits })),
  };
}

/** What a group's figures need: no actions, domains or days. */
export const GROUP_PARTS: Parts = { actions: false, domains: false, days: false };

/** The group of an answered sample; a sample without the value forms its own group. */
export function groupOf(s: Payload, key: BreakdownKey): string {
  // A question reads by its text; one the payload names only by id, by its number.
  if (key === "question") return typeof s.question === "string" && s.question ? s.question : typeof s.q === "number" ? `问题 #${s.q}` : UNKNOWN_GROUP;
  const v = s[key];
  return typeof v === "string" && v ? v : UNKNOWN_GROUP;
}

/** The groups met among the answered samples, in first-met order. */
export function groupKeys(samples: Iterable<Payload>, key: BreakdownKey): string[] {
  const seen = new Set<string>();
  for (const s of samples) if (s.state === "done") seen.add(groupOf(s, key));
  return [...seen];
}

/** Each group's figures with its own-side summaries, the group with most answers first. */
export function groupFigures(keys: string[], figures: Overview[]): GroupFigures[] {
  return keys.map((k, i) => ({ key: k, figures: figures[i], ...ownFigures(figures[i]) }))
    .sort((a, b) => b.figures.answered - a.figures.answered || (a.key < b.key ? -1 : 1));
}

/** The figures of every group of `samples` by `key`, the group with most answers first. */
export function breakdown(samples: Payload[], entities: Entity[], key: BreakdownKey): GroupFigures[] {
  const keys = groupKeys(samples, key);
  const index = new Map(keys.map((k, i) => [k, i]));
  return groupFigures(keys, overviews(samples, entities, keys.map(() => GROUP_PARTS), (s) => [index.get(groupOf(s, key))!]));
}

/** The same own-side summaries for all samples, for the line that closes a breakdown table. */
export function totalRow(o: Overview): GroupFigures {
  return { key: "全部", figures: o, ...ownFigures(o) };
}
