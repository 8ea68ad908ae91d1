// Overview figures aggregated from the per-sample dashboard payloads. Where a
// payload states a figure (the own-brand mention and recommendation flags, the
// judged tone, the first choice, the attributed links) it is taken as given.
// Every figure gives the ids of the samples behind it for the drill-down,
// listed when first read: a page opens few of the many figures it counts.
//
// The figures' shapes live apart from the modules that fill and read them,
// so that none of those imports another for a type.

export interface Rate {
  hits: number; total: number; ids: number[];
  /** Tone and recommendation rates: answers still to be judged, which count in no total. */
  pending?: number;
  /** Of those, the answers a judge task will still take up (待判定 or 判定中): the rest will never be judged unless asked for. */
  held?: number;
  /** The undecided answers by their judge word (JUDGE_WORDS), the sets every count of judge states uses. */
  states?: Record<string, number>;
  /** The recommendation rate: answers naming the own side whose recommendation was judged either way. */
  decided?: number;
  /** Of the answers counted 未判定, those whose judge task failed: named as a part wherever 未判定 is counted. */
  failed?: number;
}
export interface Count { key: string; count: number; ids: number[] }

/**
 * One brand row of the comparison. "withModels" is the brand or one of its
 * models named: for an own brand the payload's per-brand "mention" or
 * "modelMention", for a rival a claim about the brand or one of its models.
 * "mention" is the brand mentioned: named that way, or the answer's first
 * choice (the first choice is found in the answer's text, the claims by the
 * claim rules, and an answer that picks a brand has mentioned it), so no
 * brand's mention rate is below its first-choice share. Share of voice is
 * answers, not claims: each answer that names the brand (or one of its
 * models) counts once, over the sum of those counts for every brand, so one
 * long answer cannot outweigh the others.
 */
export interface EntityFigure {
  entity: number; name: string; side: string;
  mention: Rate; withModels: Rate; first: Rate; voice: number; voiceShare: number;
  /** Answers whose judged tone of the brand is "正向", over the answers that give the brand a judged tone. */
  tone: Rate;
}

/** Answers with a recommendation action, per own brand (claims about the brand or its models). */
export interface ActionFigure { brand: number; name: string; counts: Record<string, Count> }

export interface Overview {
  answered: number;
  answeredIds: number[];
  /** An own brand mentioned as the brand table counts it: named, one of its models named, or chosen first. */
  ownMention: Rate;
  ownRec: Rate;
  ownCite: Rate;
  /** Answers whose own tone is favourable, over the answers that give the own side a judged tone. */
  ownPositive: Rate;
  /** Answers naming a rival brand or one of its models. */
  rivalNamed: Rate;
  /**
   * The banners' two ways out, whatever brands the answers name: answers
   * with an undecided recommendation or tone (the own side's or a rival's)
   * that no judge task holds (未判定), and answers whose judge call ended
   * without an outcome (结果未知).
   */
  open: number[];
  unknown: number[];
  /** Answers undecided as `open` counts them whose judge task failed: 未判定 too, but not "without a judge task". */
  failed: number[];
  /** Those three by their part beside the own side's cards (SIDE_PARTS). */
  openSides: SideCounts;
  unknownSides: SideCounts;
  failedSides: SideCounts;
  entities: EntityFigure[];
  /** The own tones met, an undecided one by its judge word (JUDGE_WORDS), most answers first. */
  tones: Count[];
  /** Every action met on an own brand's claims, most answers first. */
  actionKeys: string[];
  actions: ActionFigure[];
  /** The answers with an own brand's action still to be judged, by judge word, each once. */
  actionsPending: Rate;
  /** Answers citing each domain, most cited first: all of them, and the 15 most cited. */
  allDomains: Count[];
  domains: Count[];
  ownSiteLinks: Count[];
  days: DayPoint[];
  /** Answers whose brand ranking names an own brand, with the own brand's best place summed (1 is first). */
  ownListPosition: ListPosition;
}

export interface ListPosition { sum: number; count: number; ids: number[] }

/** The own brand's average place in the answers' brand rankings, one decimal; null where no ranking names it. */
export function averagePosition(p: ListPosition): number | null {
  return p.count ? Math.round((p.sum / p.count) * 10) / 10 : null;
}

export interface DayPoint { day: string; answered: number; ownMention: number; rivalMention: Record<number, number>; ids: number[] }

/** A count by judge task, by its part beside the own side's cards (SIDE_PARTS). */
export type SideCounts = [number, number, number];

/**
 * The costly parts of the figures, each computed unless turned off: actions
 * per own brand, every cited domain (a count per link), the day trend. A
 * caller that shows no such part passes false and the pass skips it.
 */
export interface Parts { actions?: boolean; domains?: boolean; days?: boolean }

/**
 * Gives `o` the list `key`, made by `list` when first read and kept from
 * then on. A year of samples adds each answer to tens of figures: keeping
 * every figure's ids while counting was a large part of the overview's time.
 */
export function lazyList<K extends string>(o: object, key: K, list: () => number[]): void {
  const keep = (value: number[]) => Object.defineProperty(o, key, { value, enumerable: true, writable: true, configurable: true });
  Object.defineProperty(o, key, {
    enumerable: true, configurable: true,
    get() {
      const value = list();
      keep(value);
      return value;
    },
    set: keep,
  });
}

/** `o` with its `ids` listed by `list` when first read. */
export function lazyIds<T extends { ids: number[] }>(o: Omit<T, "ids">, list: () => number[]): T {
  lazyList(o, "ids", list);
  return o as T;
}

/** Day series for a line chart: rate per day in percent, one decimal. */
export function daySeries(days: DayPoint[], pick: (d: DayPoint) => number): [string, number][] {
  return days.map((d) => [d.day, d.answered ? Math.round((pick(d) / d.answered) * 1000) / 10 : 0]);
}
