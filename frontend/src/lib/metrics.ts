// Overview figures aggregated from the per-sample dashboard payloads. Where a
// payload states a figure (the own-brand mention and recommendation flags, the
// judged tone, the first choice, the attributed links) it is taken as given.
// Every figure gives the ids of the samples behind it for the drill-down,
// listed when first read: a page opens few of the many figures it counts.
import { brandsOf, dayOf, sampleTime } from "./filters";
import { fmtNum, fmtPct, textOf, undecidedLabel } from "./format";
import type { Entity, Link, Payload } from "./types";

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

/** The tone an answer gives a brand it does not name, the favourable tone, an unjudged one, and the judged words. */
export const NO_TONE = "未提及";
export const POSITIVE = "正向";
export const PENDING = "待判";
/** What an undecided figure reads: nothing of it is judged yet, or no judge task holds it. */
export const UNJUDGED = "未判定";
/** What an answer a judge task holds reads until the judge has answered. */
export const WAITING = "待判定";
/** An answer whose judge call was sent, and one whose call ended without an outcome. */
export const JUDGING = "判定中";
export const OUTCOME_UNKNOWN = "结果未知";
/**
 * The four words of an undecided answer, in the order every count lists them:
 * a task queued or claimed, a task sent, a call with no outcome, no open task.
 */
export const JUDGE_WORDS = [WAITING, JUDGING, OUTCOME_UNKNOWN, UNJUDGED] as const;
/** Which of JUDGE_WORDS an undecided answer reads, by its judge task's state. */
export const judgeWord = (s: Payload): string => undecidedLabel(s.judgeState);
/** What an answer whose judge task failed reads as a part of 未判定. */
export const JUDGE_FAILED = "判定失败";
const taskFailed = (s: Payload) => s.judgeState === "failed";

/**
 * What a sum of undecided answers in more than one judge state reads: a
 * word of its own, so that 未判定 always names the answers no judge task
 * holds, as the samples filter does. It shares no more than one character
 * with any state's word, so that a sentence holding both cannot be misread,
 * and it is never shown without its parts.
 */
export const UNDECIDED = "尚无结论";
export const UNDECIDED_TITLE = `${UNDECIDED}：尚无判定结果的回答，含${JUDGE_WORDS.join("、")}`;
/** An answer's own tone as its page says it: an undecided one by its judge task (待判定, 判定中, 结果未知, 未判定). */
export const ownToneWord = (s: Payload): string => (s.ownTone === PENDING ? undecidedLabel(s.judgeState) : textOf(s.ownTone));

/**
 * An answer counted by its judge task (the banners, the status strip), by
 * the part of it the own side's cards and the samples filter count: the
 * own side waits in it (the cards count it under the same word), it names
 * no own brand, or the own side is decided already (by an earlier
 * judgement or a review: the cards count it as decided).
 */
export const SIDE_PARTS = ["提及本方", "只提及竞品", "本方已判定"] as const;
export type SideCounts = [number, number, number];
export function sideOf(s: Payload): 0 | 1 | 2 {
  if (s.rec === null || s.ownTone === PENDING) return 0;
  return !s.ownTone || s.ownTone === NO_TONE ? 1 : 2;
}
/**
 * A count by judge task said beside the cards' count of the same word: its
 * parts ("（180 条提及本方，27 条只提及竞品）"), or nothing when all of it is
 * the own side's part, the number the cards give.
 */
export function sideText(c: SideCounts): string {
  if (!c[1] && !c[2]) return "";
  return `（${SIDE_PARTS.map((w, i) => (c[i] ? `${fmtNum(c[i])} 条${w}` : "")).filter(Boolean).join("，")}）`;
}

/**
 * The head of the banner over answers no judge will take up by itself:
 * those without a judge task and those whose task failed, each count with
 * its parts ("207 条回答没有判定任务，2 条回答判定失败"); "" when there are none.
 */
export function judgeNeededText(o: Pick<Overview, "open" | "failed" | "openSides" | "failedSides">): string {
  const parts: string[] = [];
  if (o.open.length) parts.push(`${fmtNum(o.open.length)} 条回答没有判定任务${sideText(o.openSides)}`);
  if (o.failed.length) parts.push(`${fmtNum(o.failed.length)} 条回答${JUDGE_FAILED}${sideText(o.failedSides)}`);
  return parts.join("，");
}

/** The judge task states of an answer the judge will still take up. */
const HELD = new Set(["queued", "claimed", "sent"]);
export const heldByJudge = (s: Payload) => typeof s.judgeState === "string" && HELD.has(s.judgeState);

/**
 * What the status strip counts, in one pass: samples queued or running, and
 * the answers a judge task will still take up by judge word (待判定 for a
 * task queued or claimed, 判定中 for one sent), in the sets and words of the
 * overview's cards and the samples filter.
 */
export interface WorkCounts { queued: number; waiting: number; judging: number; waitingSides: SideCounts; judgingSides: SideCounts }
export function workCounts(samples: Iterable<Payload>): WorkCounts {
  let queued = 0, waiting = 0, judging = 0;
  const waitingSides: SideCounts = [0, 0, 0], judgingSides: SideCounts = [0, 0, 0];
  for (const s of samples) {
    if (s.state === "queued" || s.state === "running") queued++;
    if (!heldByJudge(s)) continue;
    if (s.judgeState === "sent") {
      judging++;
      judgingSides[sideOf(s)]++;
    } else {
      waiting++;
      waitingSides[sideOf(s)]++;
    }
  }
  return { queued, waiting, judging, waitingSides, judgingSides };
}

/**
 * How a rate reads. With every answer decided it is the plain percentage;
 * with undecided answers it is never one: "已判定 12 / 146" with the range
 * the undecided answers leave open (all of them one way or all the other),
 * or "未判定" while none is decided. The title names the denominator.
 * `range` is empty for a plain percentage and while nothing is decided.
 */
export interface RateText { text: string; title: string; range: string; partial: boolean }

/** Answers decided of a rate: its judged recommendations, or for a tone every judged tone. */
const decidedOf = (r: Rate) => r.decided ?? r.total;

export function rateText(r: Rate): RateText {
  const pending = r.pending ?? 0;
  if (!pending) {
    return { text: r.total ? fmtPct(r.hits, r.total) : "—", title: r.total ? `${fmtNum(r.hits)} / ${fmtNum(r.total)} 条回答` : "没有回答", range: "", partial: false };
  }
  const decided = decidedOf(r);
  const all = r.total + pending;
  const range = `${fmtPct(r.hits, all)} – ${fmtPct(r.hits + pending, all)}`;
  // Nothing decided: the range is the whole scale, said in the title only;
  // a sum of several words has its parts beside it.
  if (!decided) {
    const word = undecidedWord(r);
    return { text: word === UNDECIDED ? `${word}（${undecidedText(r)}）` : word, title: `${undecidedText(r)}；比例可在 ${range} 之间`, range: "", partial: true };
  }
  return {
    text: `已判定 ${fmtNum(decided)} / ${fmtNum(decided + pending)}`,
    title: `已判定 ${fmtNum(decided)} 条，${undecidedText(r)}；按 ${fmtNum(all)} 条回答计，比例在 ${range} 之间`,
    range, partial: true,
  };
}

/** A rate's undecided answers per judge word, in the order of JUDGE_WORDS. */
function wordCounts(r: Rate): number[] {
  const pending = r.pending ?? 0;
  const states = r.states ?? {};
  // A rate summed without words: all of it is undecided with no task known.
  const counts = JUDGE_WORDS.map((w) => states[w] ?? 0);
  counts[counts.length - 1] += pending - counts.reduce((a, b) => a + b, 0);
  return counts;
}

/**
 * What a rate leaves undecided, one part per judge word met, each followed
 * by its note in `notes` if any ("1 条待判定，2 条结果未知"); or nothing.
 */
export function undecidedText(r: Rate, notes: Partial<Record<string, string>> = {}): string {
  const counts = wordCounts(r);
  // The answers whose judge task failed are 未判定 too (no task holds them), named as its part.
  const part = (w: string) => (w === UNJUDGED && r.failed ? `（含 ${fmtNum(r.failed)} 条${JUDGE_FAILED}）` : "");
  return JUDGE_WORDS.map((w, i) => (counts[i] > 0 ? `${fmtNum(counts[i])} 条${w}${part(w)}${notes[w] ?? ""}` : "")).filter(Boolean).join("，");
}

/**
 * The one word for the undecided answers of `rates` together: their judge
 * word when they all share it, else the sum's own word (尚无结论).
 */
export function undecidedWord(...rates: Rate[]): string {
  const met = wordsMet(rates);
  return met.length === 1 ? JUDGE_WORDS[met[0]] : UNDECIDED;
}

/** The indexes into JUDGE_WORDS of the words `rates` have undecided answers in, in that order. */
function wordsMet(rates: Rate[]): number[] {
  const met = new Set<number>();
  for (const r of rates) wordCounts(r).forEach((n, i) => n > 0 && met.add(i));
  return [...met].sort((a, b) => a - b);
}

/**
 * The word for the undecided answers of `rates` together with the words it
 * sums, for a sentence that counts nothing: "未判定", or "尚无结论（待判定、未判定）".
 */
export function undecidedWordWithParts(...rates: Rate[]): string {
  const word = undecidedWord(...rates);
  return word === UNDECIDED ? `${word}（${wordsMet(rates).map((i) => JUDGE_WORDS[i]).join("、")}）` : word;
}

/** A rate's undecided answers as one count: "167 条未判定", or with more than one word "173 条尚无结论（2 条待判定，…）". */
export function undecidedSum(r: Rate): string {
  const word = undecidedWord(r);
  return word === UNDECIDED ? `${fmtNum(r.pending ?? 0)} 条${UNDECIDED}（${undecidedText(r)}）` : undecidedText(r);
}

/** A tone rate of hits and total that skips tones still to be judged, counting each by its judge word. */
export function judged(r: Rate, tone: string, favourable: boolean, id: number, word: string = UNJUDGED, failed = false): void {
  if (tone === PENDING) undecided(r, word, failed);
  else hit(r, favourable, id);
}

function undecided(r: Rate, word: string, failed = false): void {
  r.pending = (r.pending ?? 0) + 1;
  if (r.states) r.states[word] = (r.states[word] ?? 0) + 1;
  if (word === WAITING || word === JUDGING) r.held = (r.held ?? 0) + 1;
  if (failed && word === UNJUDGED) r.failed = (r.failed ?? 0) + 1;
}
const TONES = new Set(["正向", "中性", "负向", "混合", PENDING]);

/** The tone of a set of entities from their single tones: a pending tone outranks any polarity, both polarities are mixed. */
export function combinedTone(values: unknown[]): string {
  const has = new Set(values.filter((v): v is string => typeof v === "string"));
  if (has.has("混合") || (has.has("正向") && has.has("负向"))) return "混合";
  return ["待判", "负向", "正向", "中性"].find((t) => has.has(t)) ?? NO_TONE;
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

function sorted(m: Map<string, Count> | Count[], limit = Infinity): Count[] {
  return [...m.values()].sort((a, b) => b.count - a.count || (a.key < b.key ? -1 : 1)).slice(0, limit);
}

function hit(r: Rate, yes: boolean, id: number): void {
  r.total++;
  if (yes) { r.hits++; r.ids.push(id); }
}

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

/** The payload's per-brand figures of `brand`, or undefined when the brand is not in the sample's scope. */
function brandFigures(s: Payload, brand: number): Record<string, unknown> | undefined {
  const by = s.byBrand;
  if (!by || typeof by !== "object" || Array.isArray(by)) return undefined;
  const f = (by as Record<string, unknown>)[String(brand)];
  return f && typeof f === "object" && !Array.isArray(f) ? (f as Record<string, unknown>) : undefined;
}

/**
 * The costly parts of the figures, each computed unless turned off: actions
 * per own brand, every cited domain (a count per link), the day trend. A
 * caller that shows no such part passes false and the pass skips it.
 */
export interface Parts { actions?: boolean; domains?: boolean; days?: boolean }

/** The catalogue as the figures need it, built once per computation. */
interface Context {
  brands: Entity[];
  /** For each catalogue entity, the brands its claims count for: a brand itself, a model its owners. */
  groupsOf: Map<number, number[]>;
  /** For each brand, its key in the position view. */
  keys: string[];
  ownKeys: Set<string>;
}

function contextOf(listed: Entity[]): Context {
  // The catalogue arrives with the state: an entry that is no entity names nothing, and must not stop the page.
  const entities = (Array.isArray(listed) ? listed : []).filter((e) => e !== null && typeof e === "object");
  const brands = entities.filter((e) => e.kind === "brand");
  const isBrand = new Set(brands.map((b) => b.id));
  const groupsOf = new Map<number, number[]>();
  for (const e of entities) {
    if (e.kind === "brand") groupsOf.set(e.id, [e.id]);
    else groupsOf.set(e.id, brandsOf(e).filter((b) => isBrand.has(b)));
  }
  return { brands, groupsOf, keys: brands.map((b) => `e:${b.id}`), ownKeys: new Set(brands.filter((b) => b.side === "own").map((b) => `e:${b.id}`)) };
}

/**
 * The best place of an own brand in the answer's brand ranking. The position
 * view lists brands in order only when its list reads as a brand ranking.
 */
function ownRankOf(s: Payload, ctx: Context): number {
  const p = s.position;
  if (!p || typeof p !== "object" || p.brandOK !== true || !Array.isArray(p.brands)) return 0;
  const i = p.brands.findIndex((k) => typeof k === "string" && ctx.ownKeys.has(k));
  return i + 1;
}

/**
 * Whether an answer mentions the own side as 本方提及率（含型号） counts it:
 * an own brand named, one of its models named, or an own brand chosen first.
 * Built once per catalogue, for pages that count the same mention elsewhere.
 */
export function ownMentionOf(entities: Entity[]): (s: Payload) => boolean {
  const records = keptFor(contextOf(entities));
  return (s) => (records.answerFlags(records.slotFor(s)) & OWN_NAMED) !== 0;
}

// A kept record's bits per brand: named as its row counts it, named with its
// models, chosen first, and its tone as the counts read it (TONE_* above the
// low nibble).
const NAMED = 1;
const WITH_MODELS = 2;
const CHOSEN_FIRST = 4;
const TONE_SHIFT = 4;
/** A brand's tone as the counts read it: none to count, undecided, favourable, judged another way. */
const TONE_NONE = 0;
const TONE_PENDING = 1;
const TONE_POSITIVE = 2;
const TONE_OTHER = 3;
// A record's answer flags: what the cards and banners read of the answer itself.
const OWN_NAMED = 1 << 0;
const REC_UNDECIDED = 1 << 1;
const REC_JUDGED = 1 << 2;
const REC_YES = 1 << 3;
/** Counted among the recommendations decided either way (recommended, or the own side named). */
const REC_DECIDED = 1 << 4;
const CITE_JUDGED = 1 << 5;
const CITE_YES = 1 << 6;
const MENTIONED = 1 << 7;
const TASK_FAILED = 1 << 8;
/** The own tone's code (TONE_*). */
const OWN_TONE_SHIFT = 9;
/** Which banner counts the answer: none, 结果未知, no judge task, a failed task. */
const BANNER_SHIFT = 11;
const BANNER_UNKNOWN = 1, BANNER_OPEN = 2, BANNER_FAILED = 3;
/** The answer's part beside the own side's cards (`sideOf`). */
const SIDE_SHIFT = 13;
// Per record in `meta`: where its lists start in `pool`, their lengths (cited
// domains, own sites, [brand, action] pairs, rivals themselves named), its
// day, its own brand's best place in the ranking, its flags, its judge word
// and the key its own tone is counted under (-1 for none), both kept as numbers.
const META = 10;
const M_START = 0, M_DOMAINS = 1, M_OWN = 2, M_ACTIONS = 3, M_RIVALS = 4, M_DAY = 5, M_RANK = 6, M_FLAGS = 7, M_WORD = 8, M_TONE = 9;
// The claim tone words as bits, to combine a brand's words without a set per answer.
const WORD_BITS: Record<string, number> = { 混合: 1, 正向: 2, 负向: 4, 中性: 8, [PENDING]: 16 };

/** The tone code of a word `combinedTone` gives, or of an own brand's payload tone. */
function toneCode(t: unknown): number {
  if (typeof t !== "string" || !t || t === NO_TONE) return TONE_NONE;
  return t === PENDING ? TONE_PENDING : t === POSITIVE ? TONE_POSITIVE : TONE_OTHER;
}

/** `combinedTone` over the word bits of one brand, as a tone code. */
function combinedCode(w: number): number {
  if (!w) return TONE_NONE;
  if (w & 1 || (w & 2 && w & 4)) return TONE_OTHER;
  if (w & 16) return TONE_PENDING;
  if (w & 4) return TONE_OTHER;
  return w & 2 ? TONE_POSITIVE : TONE_OTHER;
}

/** A value as a key that tells every value apart, where JSON would make 1 and "1", or undefined and null, one. */
const exactKey = (v: unknown) => `${typeof v}:${String(v)}`;

/** Everything of a context the kept records depend on; two contexts with the same key give the same records. */
function recordKey(ctx: Context): string {
  const brands = ctx.brands.map((b) => `${exactKey(b.id)}/${b.side === "own" ? "o" : b.side === "rival" ? "r" : "-"}`);
  const groups = [...ctx.groupsOf].map(([e, bs]) => `${exactKey(e)}>${bs.map(exactKey).join(",")}`);
  return `${brands.join(";")}|${groups.join(";")}`;
}

function grown<T extends Int32Array | Uint8Array>(a: T, need: number): T {
  if (need <= a.length) return a;
  const b = new (a.constructor as new (n: number) => T)(Math.max(need, a.length * 2));
  b.set(a);
  return b;
}

/**
 * What each answered sample says, kept between computations. The overview
 * recomputes its figures for every preset, unit and breakdown, and working
 * a year of answers' claims and links out again each time was most of that
 * work (and of its garbage). A record is tied to the payload object it was
 * made from: the held state replaces a changed sample's payload and never
 * edits one, so a record whose payload is no longer the one asked about is
 * made again. The records hold every part (actions, domains, days), so one
 * record serves every caller; the store is tied to what the records depend
 * on in the catalogue (`recordKey`) and starts over when that changes.
 */
class Kept {
  readonly key: string;
  readonly n: number;
  /** Distinct brand ids, and for each brand of the context its index among them. */
  private bidIds: number[] = [];
  private bidOf: number[];
  /** Per claim entity: the distinct brands its claims count for, the brand ids, and the brand itself when it is one. */
  private claims = new Map<unknown, { bids: number[]; ids: number[]; self: number }>();
  /** Per distinct brand: whether the first brand row of that id is a rival's (the day trend counts those). */
  private rivalFirst: boolean[] = [];
  private slotOf = new Map<unknown, number>();
  private lastList: Payload[] | null = null;
  private lastSlots = new Int32Array(0);
  private refs: (Payload | null)[] = [];
  count = 0;
  stale = 0;
  flags = new Uint8Array(0);
  meta = new Int32Array(0);
  pool = new Int32Array(1 << 16);
  private used = 0;
  readonly domainNames: string[] = [];
  private domainIds = new Map<string, number>();
  readonly actionNames: string[] = [];
  private actionIds = new Map<string, number>();
  readonly dayNames: string[] = [];
  private dayIds = new Map<string, number>();
  readonly wordNames: string[] = [];
  private wordIds = new Map<string, number>();
  readonly toneNames: string[] = [];
  private toneIds = new Map<string, number>();
  // Scratch per record: brands named themselves and in a group, their tone words; domains met in this record.
  private itself: Uint8Array;
  private group: Uint8Array;
  private words: Uint8Array;
  private seen = new Int32Array(256);
  private seenOwn = new Int32Array(256);

  constructor(private ctx: Context, key: string) {
    this.key = key;
    this.n = ctx.brands.length;
    const bid = new Map<number, number>();
    this.bidOf = ctx.brands.map((b) => {
      let x = bid.get(b.id);
      if (x === undefined) {
        bid.set(b.id, (x = this.bidIds.length));
        this.bidIds.push(b.id);
        this.rivalFirst.push(b.side === "rival");
      }
      return x;
    });
    for (const [e, owners] of ctx.groupsOf) {
      const bids = owners.map((b) => bid.get(b)!);
      this.claims.set(e, { bids, ids: owners, self: owners.length === 1 && owners[0] === e ? bids[0] : -1 });
    }
    const nb = this.bidIds.length;
    this.itself = new Uint8Array(nb);
    this.group = new Uint8Array(nb);
    this.words = new Uint8Array(nb);
  }

  /** The record of `s`, made now unless the one kept was made from this very payload. */
  slotFor(s: Payload): number {
    const at = this.slotOf.get(s.id);
    if (at !== undefined && this.refs[at] === s) return at;
    if (at !== undefined) {
      this.refs[at] = null;
      this.stale++;
    }
    const k = this.record(s);
    this.slotOf.set(s.id, k);
    return k;
  }

  /** The payload record `k` was made from. */
  payload(k: number): Payload {
    return this.refs[k]!;
  }

  /** Whether record `k` was made from this very payload. */
  holds(k: number, s: Payload): boolean {
    return this.refs[k] === s;
  }

  /**
   * The records of a list's samples by their place in it, -1 where not yet
   * looked up: the ones found for the same list last time, as a view change
   * computes over the same samples again. Each is checked before it is used.
   */
  slotsOf(list: Payload[]): Int32Array {
    if (list !== this.lastList || this.lastSlots.length !== list.length) {
      this.lastList = list;
      this.lastSlots = new Int32Array(list.length).fill(-1);
    }
    return this.lastSlots;
  }

  /** Record `k`'s bits of brand `i` of the context (NAMED, WITH_MODELS, CHOSEN_FIRST, tone code above TONE_SHIFT). */
  brandBits(k: number, i: number): number {
    return this.flags[k * this.n + i];
  }

  /** Record `k`'s answer flags (OWN_NAMED, REC_*, CITE_*, tone, banner and side codes). */
  answerFlags(k: number): number {
    return this.meta[k * META + M_FLAGS];
  }

  /** Record `k`'s number `field` of `meta` (M_DAY, M_RANK, M_TONE, M_WORD). */
  field(k: number, field: number): number {
    return this.meta[k * META + field];
  }

  /**
   * Where record `k`'s lists lie in `pool`: cited domains from [0], own
   * sites from [1], [brand index, action] pairs from [2], rivals named
   * themselves from [3] to [4].
   */
  lists(k: number): [number, number, number, number, number] {
    const m = this.meta;
    const at = k * META;
    const domains = m[at + M_START];
    const owned = domains + m[at + M_DOMAINS];
    const pairs = owned + m[at + M_OWN];
    const rivals = pairs + 2 * m[at + M_ACTIONS];
    return [domains, owned, pairs, rivals, rivals + m[at + M_RIVALS]];
  }

  /** Whether `pool` holds `x` from `from` to `to`. */
  listHolds(from: number, to: number, x: number): boolean {
    for (let j = from; j < to; j++) if (this.pool[j] === x) return true;
    return false;
  }

  /** The brand id of a distinct brand index, as records store brands. */
  brandId(x: number): number {
    return this.bidIds[x];
  }

  private intern(names: string[], ids: Map<string, number>, name: string): number {
    let x = ids.get(name);
    if (x === undefined) {
      ids.set(name, (x = names.length));
      names.push(name);
    }
    return x;
  }

  /**
   * Puts the domains `links` cite (with `own`, the own sites among them) in
   * the pool, each once per record (`stamp`); returns how many. The pool has
   * room for them already.
   */
  private listDomains(links: unknown[], stamp: number, own: boolean): number {
    const start = this.used;
    for (const l of links) {
      if (!l || typeof l !== "object" || (own && (l as Link).target !== true)) continue;
      const d = linkDomain(l as Link);
      if (!d) continue;
      const x = this.domain(d);
      // `domain` may grow the marks: read them after it.
      const marks = own ? this.seenOwn : this.seen;
      if (marks[x] === stamp) continue;
      marks[x] = stamp;
      this.pool[this.used++] = x;
    }
    return this.used - start;
  }

  /** The number of domain `d`, with room for it in the arrays that mark the domains a record met. */
  private domain(d: string): number {
    let x = this.domainIds.get(d);
    if (x === undefined) {
      this.domainIds.set(d, (x = this.domainNames.length));
      this.domainNames.push(d);
      this.seen = grown(this.seen, x + 1);
      this.seenOwn = grown(this.seenOwn, x + 1);
    }
    return x;
  }

  // The one place the claim, link, ranking and judge rules are applied: the
  // counts and the drill-down lists both read what it kept.
  private record(s: Payload): number {
    const k = this.count++;
    const n = this.n;
    this.flags = grown(this.flags, (k + 1) * n);
    this.meta = grown(this.meta, (k + 1) * META);
    this.refs[k] = s;
    const { itself, group, words } = this;
    itself.fill(0);
    group.fill(0);
    words.fill(0);
    const start = this.used;
    // [brand index, action] pairs once per answer, and the rivals named themselves, in the order met.
    const pairs: number[] = [];
    const selfOrder: number[] = [];
    for (const c of Array.isArray(s.entities) ? s.entities : []) {
      if (!Array.isArray(c)) continue;
      const entity = typeof c[0] === "number" ? c[0] : 0;
      const claim = this.claims.get(entity);
      if (!claim) {
        if (!entity && Array.isArray(c[3])) for (const x of c[3]) for (const b of this.claims.get(x)?.bids ?? []) words[b] |= WORD_BITS[PENDING];
        continue;
      }
      if (claim.self >= 0 && !itself[claim.self]) {
        itself[claim.self] = 1;
        selfOrder.push(claim.self);
      }
      const action = typeof c[1] === "string" ? c[1] : "";
      const tone = typeof c[2] === "string" && TONES.has(c[2]) ? c[2] : PENDING;
      const a = action ? this.intern(this.actionNames, this.actionIds, action) : -1;
      for (const b of claim.bids) {
        group[b] = 1;
        words[b] |= WORD_BITS[tone];
        if (a < 0) continue;
        let met = false;
        for (let j = 0; j < pairs.length && !met; j += 2) met = pairs[j] === b && pairs[j + 1] === a;
        if (!met) pairs.push(b, a);
      }
    }
    const first = s.position && typeof s.position === "object" ? String(s.position.firstBrand ?? "") : "";
    let own = 0;
    let somePending = false;
    for (let i = 0; i < n; i++) {
      const b = this.ctx.brands[i];
      const x = this.bidOf[i];
      let named = itself[x] === 1;
      let withModels = group[x] === 1;
      const p = b.side === "own" ? brandFigures(s, b.id) : undefined;
      let tone: number;
      if (p) {
        named = p.mention === true;
        withModels = named || p.modelMention === true;
        tone = toneCode(p.ownTone);
      } else tone = combinedCode(words[x]);
      const isFirst = first === this.ctx.keys[i];
      const counted = named || withModels || isFirst;
      this.flags[k * n + i] = (counted ? NAMED : 0) | (withModels ? WITH_MODELS : 0) | (isFirst ? CHOSEN_FIRST : 0) | (tone << TONE_SHIFT);
      if (b.side === "own" && counted) own |= OWN_NAMED;
      if (tone === TONE_PENDING) somePending = true;
    }
    // Cited domains and own sites, each once per answer, in the order met.
    const stamp = k + 1;
    const links = Array.isArray(s.links) ? s.links : [];
    const room = this.used + 2 * links.length + pairs.length + selfOrder.length;
    if (room > this.pool.length) this.pool = grown(this.pool, room);
    const domains = this.listDomains(links, stamp, false);
    const owned = this.listDomains(links, stamp, true);
    const pool = this.pool;
    let used = this.used;
    for (const v of pairs) pool[used++] = v;
    let rivals = 0;
    for (const x of selfOrder) {
      if (!this.rivalFirst[x]) continue;
      pool[used++] = x;
      rivals++;
    }
    this.used = used;
    const m = this.meta;
    const at = k * META;
    m[at + M_START] = start;
    m[at + M_DOMAINS] = domains;
    m[at + M_OWN] = owned;
    m[at + M_ACTIONS] = pairs.length / 2;
    m[at + M_RIVALS] = rivals;
    m[at + M_DAY] = typeof s.at === "number" ? this.intern(this.dayNames, this.dayIds, dayOf(s.at)) : -1;
    m[at + M_RANK] = ownRankOf(s, this.ctx);
    const word = judgeWord(s);
    const failed = taskFailed(s);
    const ownTone = toneCode(s.ownTone);
    // The banners count an answer by its judge task, whichever brand waits in it;
    // a failed task is no missing task: said apart, so that neither count holds the other.
    const banner = word === OUTCOME_UNKNOWN ? BANNER_UNKNOWN
      : word === UNJUDGED && (s.rec === null || s.ownTone === PENDING || somePending) ? (failed ? BANNER_FAILED : BANNER_OPEN) : 0;
    const judged = s.rec !== null && s.rec !== undefined;
    m[at + M_FLAGS] = own | (s.rec === null ? REC_UNDECIDED : 0) | (judged ? REC_JUDGED : 0) | (s.rec === true ? REC_YES : 0)
      | (judged && (s.rec === true || s.mention === true || s.modelMention === true) ? REC_DECIDED : 0)
      | (s.cite !== null && s.cite !== undefined ? CITE_JUDGED : 0) | (s.cite === true ? CITE_YES : 0)
      | (s.mention === true ? MENTIONED : 0) | (failed ? TASK_FAILED : 0)
      | (ownTone << OWN_TONE_SHIFT) | (banner << BANNER_SHIFT) | (sideOf(s) << SIDE_SHIFT);
    m[at + M_WORD] = this.intern(this.wordNames, this.wordIds, word);
    m[at + M_TONE] = typeof s.ownTone === "string" && s.ownTone ? this.intern(this.toneNames, this.toneIds, s.ownTone === PENDING ? word : s.ownTone) : -1;
    return k;
  }
}

let kept: Kept | null = null;

/**
 * The kept records for a computation with context `ctx`: the ones kept
 * when they were made under the same catalogue, else a new store. A store
 * mostly of records whose payloads were replaced starts over too.
 */
function keptFor(ctx: Context): Kept {
  const key = recordKey(ctx);
  if (!kept || kept.key !== key || kept.stale > kept.count / 2 + 4096) kept = new Kept(ctx, key);
  return kept;
}

// What a set of answers adds up to, as counts only: a tally is filled one
// record at a time in list order, and any number of tallies merge into one
// set of figures. A year's presets then merge the tallies kept per day
// instead of reading every answer again (`Spans` below).

/** The judge words a tally counts apart: every word `judgeWord` can give. */
const WORDS = JUDGE_WORDS.length;
// A judged rate in a tally: hits, total, undecided, held by a judge task,
// decided, failed, then per judge word (by its kept number) the undecided
// answers and the record of the first of them in list order (-1: none), as a
// rate's words are listed in the order they were first met.
const R_PENDING = 2, R_HELD = 3, R_DECIDED = 4, R_FAILED = 5, R_STATES = 6, R_FIRST = 6 + WORDS, JUDGED = 6 + 2 * WORDS;
// A tally's counts: plain rates are hits and total.
const T_ANSWERED = 0, T_OWN_MENTION = 1, T_OWN_REC = 3, T_OWN_CITE = T_OWN_REC + JUDGED, T_OWN_POSITIVE = T_OWN_CITE + 2;
const T_RIVAL = T_OWN_POSITIVE + JUDGED, T_ACTIONS_PENDING = T_RIVAL + 2;
/** Per banner (结果未知, no judge task, a failed task) its answers by side (SIDE_PARTS). */
const T_SIDES = T_ACTIONS_PENDING + JUDGED;
const T_RANK = T_SIDES + 9, T_VOICE = T_RANK + 2, T_BRANDS = T_VOICE + 1;
// Per brand of the context, from T_BRANDS on.
const B_MENTION = 0, B_WITH_MODELS = 2, B_FIRST = 4, B_VOICE = 6, B_TONE = 7, B_SIZE = 7 + JUDGED;

/** What every tally of one computation shares: the brands' sides and which parts are counted. */
interface Shape { n: number; rivals: boolean[]; ownIds: Set<number>; parts: Required<Parts> }

function shapeOf(ctx: Context, parts: Required<Parts>): Shape {
  return { n: ctx.brands.length, rivals: ctx.brands.map((b) => b.side !== "own"), ownIds: new Set(ctx.brands.filter((b) => b.side === "own").map((b) => b.id)), parts };
}

const bump1 = (m: Map<number, number>, x: number, by = 1) => m.set(x, (m.get(x) ?? 0) + by);

class Tally {
  readonly c: Int32Array;
  tones: Map<number, number> | null = null;
  domains: Map<number, number> | null = null;
  ownSites: Map<number, number> | null = null;
  /** Per own brand's distinct index, per action number: [answers, the first one's record]. */
  actions: Map<number, Map<number, [number, number]>> | null = null;
  actionTotals: Map<number, number> | null = null;
  days: Map<number, { answered: number; ownMention: number; rivals: Map<number, number> }> | null = null;
  /** The records each banner counts (结果未知, no judge task, a failed task), in list order. */
  readonly banners: [number[], number[], number[]] = [[], [], []];

  constructor(private shape: Shape) {
    this.c = new Int32Array(T_BRANDS + shape.n * B_SIZE);
    for (const at of [T_OWN_REC, T_OWN_POSITIVE, T_ACTIONS_PENDING]) this.c.fill(-1, at + R_FIRST, at + JUDGED);
    for (let i = 0; i < shape.n; i++) this.c.fill(-1, T_BRANDS + i * B_SIZE + B_TONE + R_FIRST, T_BRANDS + (i + 1) * B_SIZE);
  }

  private count(at: number, yes: boolean): void {
    this.c[at + 1]++;
    if (yes) this.c[at]++;
  }

  /** An undecided answer of the judged rate at `at`: `undecided` as counts. */
  private wait(at: number, k: number, w: number, word: string, failed: boolean): void {
    const c = this.c;
    c[at + R_PENDING]++;
    c[at + R_STATES + w]++;
    if (c[at + R_FIRST + w] < 0) c[at + R_FIRST + w] = k;
    if (word === WAITING || word === JUDGING) c[at + R_HELD]++;
    if (failed && word === UNJUDGED) c[at + R_FAILED]++;
  }

  /** Adds answer `k` of `kept`; the answers of one tally are added in list order. */
  add(kept: Kept, k: number): void {
    const c = this.c;
    const { n, rivals, ownIds, parts } = this.shape;
    const meta = kept.meta;
    const at = k * META;
    const flags = meta[at + M_FLAGS];
    const w = meta[at + M_WORD];
    const word = kept.wordNames[w];
    const failed = (flags & TASK_FAILED) !== 0;
    c[T_ANSWERED]++;
    this.count(T_OWN_MENTION, (flags & OWN_NAMED) !== 0);
    // An answer naming the own side waits for its recommendation to be judged.
    if (flags & REC_UNDECIDED) this.wait(T_OWN_REC, k, w, word, failed);
    else if (flags & REC_JUDGED) {
      this.count(T_OWN_REC, (flags & REC_YES) !== 0);
      if (flags & REC_DECIDED) c[T_OWN_REC + R_DECIDED]++;
    }
    if (flags & CITE_JUDGED) this.count(T_OWN_CITE, (flags & CITE_YES) !== 0);
    const tone = meta[at + M_TONE];
    if (tone >= 0) {
      bump1((this.tones ??= new Map()), tone);
      const own = (flags >> OWN_TONE_SHIFT) & 3;
      if (own === TONE_PENDING) this.wait(T_OWN_POSITIVE, k, w, word, failed);
      else if (own !== TONE_NONE) this.count(T_OWN_POSITIVE, own === TONE_POSITIVE);
    }
    const banner = (flags >> BANNER_SHIFT) & 3;
    if (banner) {
      this.banners[banner - 1].push(k);
      c[T_SIDES + 3 * (banner - 1) + ((flags >> SIDE_SHIFT) & 3)]++;
    }
    const rank = meta[at + M_RANK];
    if (rank) {
      c[T_RANK] += rank;
      c[T_RANK + 1]++;
    }
    let rival = false;
    const bits = kept.flags;
    for (let i = 0; i < n; i++) {
      const e = T_BRANDS + i * B_SIZE;
      const b = bits[k * n + i];
      const tone = b >> TONE_SHIFT;
      if (tone !== TONE_NONE) {
        if (tone === TONE_PENDING) this.wait(e + B_TONE, k, w, word, failed);
        else this.count(e + B_TONE, tone === TONE_POSITIVE);
      }
      this.count(e + B_MENTION, (b & NAMED) !== 0);
      this.count(e + B_WITH_MODELS, (b & WITH_MODELS) !== 0);
      this.count(e + B_FIRST, (b & CHOSEN_FIRST) !== 0);
      if (b & WITH_MODELS) {
        c[e + B_VOICE]++;
        c[T_VOICE]++;
        if (rivals[i]) rival = true;
      }
    }
    this.count(T_RIVAL, rival);
    const pool = kept.pool;
    const domains = meta[at + M_START];
    const owned = domains + meta[at + M_DOMAINS];
    const pairs = owned + meta[at + M_OWN];
    const ends = pairs + 2 * meta[at + M_ACTIONS];
    if (parts.actions) {
      let waits = false;
      // Two own brands with one action are one answer of that action: an action is one number.
      const met: number[] = [];
      for (let j = pairs; j < ends; j += 2) {
        const bx = pool[j], a = pool[j + 1];
        if (!ownIds.has(kept.brandId(bx))) continue;
        let m = (this.actions ??= new Map()).get(bx);
        if (!m) this.actions.set(bx, (m = new Map()));
        const had = m.get(a);
        if (had) had[0]++;
        else m.set(a, [1, k]);
        if (!met.includes(a)) {
          met.push(a);
          bump1((this.actionTotals ??= new Map()), a);
        }
        if (kept.actionNames[a] === PENDING) waits = true;
      }
      if (waits) this.wait(T_ACTIONS_PENDING, k, w, word, failed);
    }
    if (parts.domains) for (let j = domains; j < owned; j++) bump1((this.domains ??= new Map()), pool[j]);
    for (let j = owned; j < pairs; j++) bump1((this.ownSites ??= new Map()), pool[j]);
    const day = meta[at + M_DAY];
    if (parts.days && day >= 0) {
      const days = (this.days ??= new Map());
      let p = days.get(day);
      if (!p) days.set(day, (p = { answered: 0, ownMention: 0, rivals: new Map() }));
      p.answered++;
      if (flags & MENTIONED) p.ownMention++;
      const end = ends + meta[at + M_RIVALS];
      for (let j = ends; j < end; j++) bump1(p.rivals, kept.brandId(pool[j]));
    }
  }
}

/** `a` with `by` more at `x`, grown to `size` first where it is too short. */
function counted(a: Int32Array, x: number, size: number, by: number): Int32Array {
  if (x >= a.length) a = grown(a, Math.max(size, x + 1));
  a[x] += by;
  return a;
}

/** A rate's undecided answers per judge word, with the list place of the first met, until `finish` names them. */
interface Waits { rate: Rate; counts: number[]; first: number[] }

/**
 * One set of figures, merged from tallies. A figure's ids are listed from
 * the set's members when read, by the same records the counts read; what is
 * listed while counting (the banners' answers, the order words and actions
 * were first met) is put in list order by `rank`, a record's place in the list.
 */
class Sums {
  readonly o: Overview;
  private figures: EntityFigure[];
  private voiceTotal = 0;
  private actions = new Map<number, Map<string, Count>>();
  private actionTotals = new Map<string, Count>();
  /** Where each action count was first met, to list a brand's actions in that order. */
  private actionFirst = new Map<Count, number>();
  // Answers per kept number of an own tone, a cited domain, an own site.
  private tones: Int32Array = new Int32Array(0);
  private domains: Int32Array = new Int32Array(0);
  private ownSites: Int32Array = new Int32Array(0);
  private days = new Map<number, DayPoint>();
  private waits = new Map<Rate, Waits>();
  private banners: [number[], number[], number[]] = [[], [], []];
  /** The figures whose ids `finish` makes listable: plain objects until then. */
  private listed: [object, () => number[]][] = [];

  /**
   * `members` lists the answers merged, in list order; it is called only
   * when a list is read. `rank` gives each record's place in `list`.
   */
  constructor(private ctx: Context, private parts: Required<Parts>, private members: () => Payload[], private kept: Kept,
    private list: Payload[], private rank: ArrayLike<number>) {
    const flagged = (bit: number) => () => this.select((k) => (kept.answerFlags(k) & bit) !== 0);
    const brand = (i: number, yes: (bits: number) => boolean) => () => this.select((k) => yes(kept.brandBits(k, i)));
    const never = () => [];
    const rivals = ctx.brands.map((b) => b.side !== "own");
    this.o = {
      answered: 0, ownMention: this.rate(flagged(OWN_NAMED)),
      ownRec: this.rate(flagged(REC_YES), { pending: 0, held: 0, states: {}, decided: 0 }),
      ownCite: this.rate(flagged(CITE_YES)),
      ownPositive: this.rate(() => this.select((k) => ((kept.answerFlags(k) >> OWN_TONE_SHIFT) & 3) === TONE_POSITIVE), { pending: 0, held: 0, states: {} }),
      rivalNamed: this.rate(() => this.select((k) => rivals.some((rival, i) => rival && (kept.brandBits(k, i) & WITH_MODELS) !== 0))),
      open: [], unknown: [], failed: [], openSides: [0, 0, 0], unknownSides: [0, 0, 0], failedSides: [0, 0, 0], entities: [], tones: [], actionKeys: [], actions: [],
      actionsPending: this.rate(never, { pending: 0, held: 0, states: {} }),
      allDomains: [], domains: [], ownSiteLinks: [], days: [],
      ownListPosition: this.later<ListPosition>({ sum: 0, count: 0 }, () => this.select((k) => kept.field(k, M_RANK) > 0)),
    } as Omit<Overview, "answeredIds"> as Overview;
    this.figures = ctx.brands.map((e, i) => ({
      entity: e.id, name: e.name, side: e.side, voice: 0, voiceShare: 0,
      mention: this.rate(brand(i, (b) => (b & NAMED) !== 0)), withModels: this.rate(brand(i, (b) => (b & WITH_MODELS) !== 0)),
      first: this.rate(brand(i, (b) => (b & CHOSEN_FIRST) !== 0)),
      tone: this.rate(brand(i, (b) => b >> TONE_SHIFT === TONE_POSITIVE), { pending: 0, held: 0, states: {} }),
    }));
    for (const b of ctx.brands) if (b.side === "own") this.actions.set(b.id, new Map());
  }

  // What a count's answers hold, by the kept number of its key: made once per count, not per sample.
  private toneIs = (x: number) => (k: number) => this.kept.field(k, M_TONE) === x;
  private cites = (x: number) => (k: number) => {
    const at = this.kept.lists(k);
    return this.kept.listHolds(at[0], at[1], x);
  };
  private citesOwn = (x: number) => (k: number) => {
    const at = this.kept.lists(k);
    return this.kept.listHolds(at[1], at[2], x);
  };
  /** Answers with action `a` on brand index `bx` (-1: on any own brand). */
  private actionIs = (bx: number, a: number) => (k: number) => {
    const kept = this.kept;
    const at = kept.lists(k);
    for (let j = at[2]; j < at[3]; j += 2) {
      if (kept.pool[j + 1] !== a) continue;
      if (bx >= 0 ? kept.pool[j] === bx : this.actions.has(kept.brandId(kept.pool[j]))) return true;
    }
    return false;
  };

  private rate(list: () => number[], extra: Partial<Rate> = {}): Rate {
    return this.later<Rate>({ hits: 0, total: 0, ...extra }, list);
  }

  private later<T extends { ids: number[] }>(o: Omit<T, "ids">, list: () => number[]): T {
    this.listed.push([o, list]);
    return o as T;
  }

  private added: Payload[] | null = null;

  /** The answers merged, listed when a first list is read, kept for the next. */
  private answers(): Payload[] {
    return (this.added ??= this.members());
  }

  /** The ids of the answers merged whose record `yes` holds for, in list order. */
  private select(yes: (k: number) => boolean): number[] {
    const out: number[] = [];
    for (const s of this.answers()) if (yes(this.kept.slotFor(s))) out.push(s.id);
    return out;
  }

  /** `by` more answers under `key`, first met at list place `first`; the count's ids are the answers that name action `a` of brand index `bx` (-1: any brand). */
  private bump(m: Map<string, Count>, key: string, bx: number, a: number, by: number, first: number): void {
    let c = m.get(key);
    if (!c) {
      const holds = this.actionIs(bx, a);
      m.set(key, (c = this.later<Count>({ key, count: 0 }, () => this.select(holds))));
    }
    c.count += by;
    const was = this.actionFirst.get(c);
    if (was === undefined || first < was) this.actionFirst.set(c, first);
  }

  /** The counts of `counted` by kept number, named by `names`; each count's ids are the answers `holds(number)` is true of. */
  private counts(counted: Int32Array, names: string[], holds: (x: number) => (k: number) => boolean): Count[] {
    const out: Count[] = [];
    for (let x = 0; x < counted.length; x++) {
      if (!counted[x]) continue;
      const yes = holds(x);
      out.push(this.later<Count>({ key: names[x], count: counted[x] }, () => this.select(yes)));
    }
    return out;
  }

  private plain(r: Rate, c: Int32Array, at: number): void {
    r.hits += c[at];
    r.total += c[at + 1];
  }

  private judged(r: Rate, c: Int32Array, at: number): void {
    this.plain(r, c, at);
    if (c[at + R_DECIDED]) r.decided = (r.decided ?? 0) + c[at + R_DECIDED];
    if (!c[at + R_PENDING]) return;
    r.pending = (r.pending ?? 0) + c[at + R_PENDING];
    if (c[at + R_HELD]) r.held = (r.held ?? 0) + c[at + R_HELD];
    if (c[at + R_FAILED]) r.failed = (r.failed ?? 0) + c[at + R_FAILED];
    let w = this.waits.get(r);
    if (!w) this.waits.set(r, (w = { rate: r, counts: Array(WORDS).fill(0), first: Array(WORDS).fill(Infinity) }));
    for (let x = 0; x < WORDS; x++) {
      const n = c[at + R_STATES + x];
      if (!n) continue;
      w.counts[x] += n;
      w.first[x] = Math.min(w.first[x], this.rank[c[at + R_FIRST + x]]);
    }
  }

  private table(into: Int32Array, from: Map<number, number> | null, size: number): Int32Array {
    if (from) for (const [x, n] of from) into = counted(into, x, size, n);
    return into;
  }

  /** Adds what tally `t` counted (its answers among this set's members). */
  merge(t: Tally): void {
    const { o, kept, parts } = this;
    const c = t.c;
    if (!c[T_ANSWERED]) return;
    o.answered += c[T_ANSWERED];
    this.plain(o.ownMention, c, T_OWN_MENTION);
    this.judged(o.ownRec, c, T_OWN_REC);
    this.plain(o.ownCite, c, T_OWN_CITE);
    this.judged(o.ownPositive, c, T_OWN_POSITIVE);
    this.plain(o.rivalNamed, c, T_RIVAL);
    this.tones = this.table(this.tones, t.tones, kept.toneNames.length);
    const sides = [o.unknownSides, o.openSides, o.failedSides];
    for (let b = 0; b < 3; b++) {
      for (let i = 0; i < 3; i++) sides[b][i] += c[T_SIDES + 3 * b + i];
      for (const k of t.banners[b]) this.banners[b].push(k);
    }
    o.ownListPosition.sum += c[T_RANK];
    o.ownListPosition.count += c[T_RANK + 1];
    this.voiceTotal += c[T_VOICE];
    this.figures.forEach((e, i) => {
      const at = T_BRANDS + i * B_SIZE;
      this.plain(e.mention, c, at + B_MENTION);
      this.plain(e.withModels, c, at + B_WITH_MODELS);
      this.plain(e.first, c, at + B_FIRST);
      e.voice += c[at + B_VOICE];
      this.judged(e.tone, c, at + B_TONE);
    });
    if (parts.actions) {
      for (const [bx, m] of t.actions ?? []) {
        const into = this.actions.get(kept.brandId(bx))!;
        for (const [a, [n, first]] of m) this.bump(into, kept.actionNames[a], bx, a, n, this.rank[first]);
      }
      for (const [a, n] of t.actionTotals ?? []) this.bump(this.actionTotals, kept.actionNames[a], -1, a, n, 0);
      this.judged(o.actionsPending, c, T_ACTIONS_PENDING);
    }
    if (parts.domains) this.domains = this.table(this.domains, t.domains, kept.domainNames.length);
    this.ownSites = this.table(this.ownSites, t.ownSites, kept.domainNames.length);
    if (parts.days) {
      for (const [day, d] of t.days ?? []) {
        let p = this.days.get(day);
        if (!p) {
          const name = kept.dayNames[day];
          this.days.set(day, (p = this.later<DayPoint>({ day: name, answered: 0, ownMention: 0, rivalMention: {} }, () => this.select((k) => kept.field(k, M_DAY) === day))));
        }
        p.answered += d.answered;
        p.ownMention += d.ownMention;
        for (const [b, n] of d.rivals) p.rivalMention[b] = (p.rivalMention[b] ?? 0) + n;
      }
    }
  }

  finish(): Overview {
    const { o, kept, rank, list } = this;
    // Listed when read, as a bucket's or a group's banners are not shown: their places in the list, sorted as plain numbers.
    (["unknown", "open", "failed"] as const).forEach((key, b) => lazyList(o, key, () => Array.from(Int32Array.from(this.banners[b], (k) => rank[k]).sort(), (j) => list[j].id)));
    for (const { rate, counts, first } of this.waits.values()) {
      const words = counts.map((_, x) => x).filter((x) => counts[x] > 0).sort((a, b) => first[a] - first[b]);
      for (const x of words) rate.states![kept.wordNames[x]] = counts[x];
    }
    for (const f of this.figures) f.voiceShare = this.voiceTotal ? f.voice / this.voiceTotal : 0;
    o.entities = [...this.figures].sort((a, b) =>
      (a.side === b.side ? 0 : a.side === "own" ? -1 : 1) || b.mention.hits - a.mention.hits || a.entity - b.entity);
    o.tones = sorted(this.counts(this.tones, kept.toneNames, this.toneIs));
    o.actionKeys = sorted(this.actionTotals).map((c) => c.key);
    const first = (c: Count) => this.actionFirst.get(c)!;
    o.actions = this.ctx.brands.filter((b) => b.side === "own").map((b) => ({
      brand: b.id, name: b.name, counts: Object.fromEntries([...this.actions.get(b.id)!].sort(([, x], [, y]) => first(x) - first(y))),
    }));
    o.allDomains = sorted(this.counts(this.domains, kept.domainNames, this.cites));
    o.domains = o.allDomains.slice(0, 15);
    o.ownSiteLinks = sorted(this.counts(this.ownSites, kept.domainNames, this.citesOwn), 15);
    o.days = [...this.days.values()].sort((a, b) => (a.day < b.day ? -1 : 1));
    lazyList(o, "answeredIds", () => this.answers().map((s) => s.id));
    for (const [x, list] of this.listed) lazyList(x, "ids", list);
    return o;
  }
}

const allParts = (p: Parts): Required<Parts> => ({ actions: p.actions !== false, domains: p.domains !== false, days: p.days !== false });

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

/** Day series for a line chart: rate per day in percent, one decimal. */
export function daySeries(days: DayPoint[], pick: (d: DayPoint) => number): [string, number][] {
  return days.map((d) => [d.day, d.answered ? Math.round((pick(d) / d.answered) * 1000) / 10 : 0]);
}

// ---- Sums kept per local day, merged for a range.

/**
 * At most this many tallies of one breakdown's groups are kept: where days
 * times groups is more, a tally covers a few days, and a range's partial
 * blocks are counted answer by answer.
 */
const MAX_GROUP_TALLIES = 4096;

/** The answers of one or more local days, in list order, with their times and what they add up to once asked for. */
interface Block {
  recs: Int32Array;
  times: Float64Array;
  /** The earliest and latest time among them: a range holding both takes the block whole. */
  lo: number;
  hi: number;
  tally: Tally | null;
  /** A group block's tallies by group, and the day blocks it was made of. */
  groups: Map<string, Tally> | null;
  days: Block[];
}

function block(recs: ArrayLike<number>, times: ArrayLike<number>, days: Block[] = []): Block {
  let lo = Infinity, hi = -Infinity;
  for (let i = 0; i < times.length; i++) {
    if (times[i] < lo) lo = times[i];
    if (times[i] > hi) hi = times[i];
  }
  return { recs: Int32Array.from(recs), times: Float64Array.from(times), lo, hi, tally: null, groups: null, days };
}

const sameRecords = (a: Int32Array, b: Int32Array) => a.length === b.length && a.every((k, i) => k === b[i]);

/** The local day holding `t`, as [start, end) in seconds; null where the calendar has no such date. */
function dayAround(t: number): [number, number] | null {
  const d = new Date(t * 1000);
  const start = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / 1000;
  const end = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime() / 1000;
  return Number.isFinite(start) && Number.isFinite(end) && start <= t && t < end ? [start, end] : null;
}

/** A breakdown's groups over the list: their keys in first-met order, each answer's key, and tallies per block of days. */
interface GroupIndex { keys: string[]; keyOf: string[]; size: number; blocks: Block[] }

/**
 * The pass that finds each answer's record and local day, for `Spans`:
 * made in one step, or a slice at a time (`step`) between other work, as
 * the store makes a year's ahead. Between slices a held sample may be read
 * again from a newer payload, which sets its record for this list's aside
 * (`Kept.stale` counts such changes): the records found before are checked
 * once the pass ends, and found again where they changed, so the index is
 * the one a single step would have made.
 */
class DayIndex {
  private j = 0;
  readonly ks: Int32Array;
  /** Per local day start, the places in the list of its answers and their times; the loose ones apart. */
  private days = new Map<number, { at: number[]; times: number[] }>();
  private looseAt: { at: number[]; times: number[] } = { at: [], times: [] };
  // Local midnights fall on quarter hours: one date look-up per quarter hour met, not per answer.
  private quarters = new Map<number, [number, number] | null>();
  private stale: number;

  constructor(readonly list: Payload[], readonly kept: Kept) {
    this.ks = new Int32Array(list.length).fill(-1);
    this.stale = kept.stale;
  }

  /** Goes on with the pass until the clock passes `until` (a thousand answers at least); true once it has ended. */
  step(until: number): boolean {
    const { list, kept, ks } = this;
    const at = kept.slotsOf(list);
    const from = this.j;
    for (let j = from; j < list.length; j++) {
      if ((j & 1023) === 1023 && j > from && performance.now() > until) {
        this.j = j;
        return false;
      }
      const s = list[j];
      if (s.state !== "done") continue;
      const t = sampleTime(s);
      if (t === null) continue;
      let k = at[j];
      if (k < 0 || !kept.holds(k, s)) at[j] = k = kept.slotFor(s);
      ks[j] = k;
      const q = Math.floor(t / 900);
      let day = this.quarters.get(q);
      if (day === undefined) this.quarters.set(q, (day = dayAround(t)));
      if (day && !(day[0] <= t && t < day[1])) day = dayAround(t);
      let into = day ? this.days.get(day[0]) : this.looseAt;
      if (!into) this.days.set(day![0], (into = { at: [], times: [] }));
      into.at.push(j);
      into.times.push(t);
    }
    this.j = list.length;
    return true;
  }

  /** The records by place and the answers by day, once the pass has ended. */
  finish(): { ks: Int32Array; byDay: Map<number, { recs: Int32Array; times: number[] }>; loose: { recs: Int32Array; times: number[] } } {
    const { list, kept, ks } = this;
    if (kept.stale !== this.stale) {
      const at = kept.slotsOf(list);
      for (let j = 0; j < ks.length; j++) if (ks[j] >= 0 && !kept.holds(ks[j], list[j])) at[j] = ks[j] = kept.slotFor(list[j]);
      this.stale = kept.stale;
    }
    const recs = (d: { at: number[]; times: number[] }) => ({ recs: Int32Array.from(d.at, (j) => ks[j]), times: d.times });
    return { ks, byDay: new Map([...this.days].map(([day, d]) => [day, recs(d)])), loose: recs(this.looseAt) };
  }
}

/**
 * The answered samples of one list (the overview's scoped list) by local
 * day, with a tally per day and per day and group, made when first asked
 * for and kept. A new list keeps the blocks of every day whose answers are
 * the very same records in the same order; the others are made again.
 */
class Spans {
  readonly rank: Int32Array;
  readonly days: Block[] = [];
  /** Answers whose time no local day holds: counted one by one. */
  readonly loose: Block;
  private groupings = new Map<string, GroupIndex>();
  /** The record of each answered sample of the list by its place, -1 for the rest. */
  private ks: Int32Array;

  /** The groups of the lists before, whose blocks of unchanged days this list takes over. */
  private earlier: Map<string, GroupIndex>;

  constructor(readonly list: Payload[], readonly kept: Kept, private shape: Shape, private groupShape: Shape, before: Spans | null, pass: DayIndex | null = null) {
    // A list summed ahead (no groups yet) passes on the groups of the one before it.
    this.earlier = new Map([...(before?.earlier ?? []), ...(before?.groupings ?? [])]);
    const index = pass?.list === list && pass.kept === kept ? pass : new DayIndex(list, kept);
    index.step(Infinity);
    const { ks, byDay, loose } = index.finish();
    this.ks = ks;
    this.rank = new Int32Array(kept.count);
    for (let j = 0; j < ks.length; j++) if (ks[j] >= 0) this.rank[ks[j]] = j;
    const made = new Map((before?.days ?? []).map((b) => [b.lo, b]));
    for (const start of [...byDay.keys()].sort((a, b) => a - b)) {
      const d = byDay.get(start)!;
      const fresh = block(d.recs, d.times);
      const old = made.get(fresh.lo);
      this.days.push(old && sameRecords(old.recs, fresh.recs) ? old : fresh);
    }
    this.loose = block(loose.recs, loose.times);
  }

  /** Lets the groups of the lists before go, once a next list has taken them over. */
  forget(): void {
    this.earlier.clear();
  }

  /** The groups of `grouping` over the list's answers, with their blocks (kept from the list before where unchanged). */
  groups(grouping: Grouping): GroupIndex {
    let g = this.groupings.get(grouping.name);
    if (g) return g;
    const seen = new Set<string>();
    const keyOf: string[] = [];
    for (let j = 0; j < this.list.length; j++) {
      const s = this.list[j];
      if (s.state !== "done") continue;
      const key = grouping.of(s);
      seen.add(key);
      if (this.ks[j] >= 0) keyOf[this.ks[j]] = key;
    }
    const keys = [...seen];
    const size = Math.max(1, Math.ceil((this.days.length * keys.length) / MAX_GROUP_TALLIES));
    const old = this.earlier.get(grouping.name);
    const reused = new Map((old && old.size === size ? old.blocks : []).map((b) => [b.days[0], b]));
    const blocks: Block[] = [];
    for (let i = 0; i < this.days.length; i += size) {
      const days = this.days.slice(i, i + size);
      const was = reused.get(days[0]);
      if (was && was.days.length === days.length && was.days.every((d, x) => d === days[x])) {
        blocks.push(was);
        continue;
      }
      // A block's answers in list order, as a tally is filled.
      const order = days.flatMap((d) => [...d.recs.keys()].map((m) => [d.recs[m], d.times[m]]));
      order.sort((a, b) => this.rank[a[0]] - this.rank[b[0]]);
      blocks.push(block(order.map((x) => x[0]), order.map((x) => x[1]), days));
    }
    this.groupings.set(grouping.name, (g = { keys, keyOf, size, blocks }));
    this.earlier.delete(grouping.name);
    return g;
  }

  /** Makes the days' tallies not made yet, until the clock passes `until` (one at least); true once all are made. */
  tallyDays(until: number): boolean {
    let made = 0;
    for (const b of this.days) {
      if (b.tally) continue;
      if (made++ && performance.now() > until) return false;
      this.dayTally(b);
    }
    return true;
  }

  private dayTally(b: Block): Tally {
    if (!b.tally) {
      const t = new Tally(this.shape);
      for (const k of b.recs) t.add(this.kept, k);
      b.tally = t;
    }
    return b.tally;
  }

  private groupTally(b: Block, keyOf: string[]): Map<string, Tally> {
    if (!b.groups) {
      const groups = new Map<string, Tally>();
      for (const k of b.recs) {
        let t = groups.get(keyOf[k]);
        if (!t) groups.set(keyOf[k], (t = new Tally(this.groupShape)));
        t.add(this.kept, k);
      }
      b.groups = groups;
    }
    return b.groups;
  }

  /** The answers of `b` in [start, end), in list order, as a tally. */
  private part(b: Block, start: number, end: number): Tally {
    const t = new Tally(this.shape);
    for (let m = 0; m < b.recs.length; m++) if (b.times[m] >= start && b.times[m] < end) t.add(this.kept, b.recs[m]);
    return t;
  }

  /** The last range's partial blocks by group: every group of a breakdown asks for the same range. */
  private edges: { b: Block; start: number; end: number; groups: Map<string, Tally> }[] = [];

  /** The answers of group block `b` in [start, end), in list order, as a tally per group. */
  private groupPart(b: Block, start: number, end: number, keyOf: string[]): Map<string, Tally> {
    const met = this.edges.find((e) => e.b === b && e.start === start && e.end === end);
    if (met) return met.groups;
    const groups = new Map<string, Tally>();
    for (let m = 0; m < b.recs.length; m++) {
      if (!(b.times[m] >= start && b.times[m] < end)) continue;
      const k = b.recs[m];
      let t = groups.get(keyOf[k]);
      if (!t) groups.set(keyOf[k], (t = new Tally(this.groupShape)));
      t.add(this.kept, k);
    }
    if (this.edges.length > 4) this.edges.shift();
    this.edges.push({ b, start, end, groups });
    return groups;
  }

  /** The blocks of `blocks` holding an answer in [start, end). */
  private *within(blocks: Block[], start: number, end: number): Generator<Block> {
    let lo = 0, hi = blocks.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (blocks[mid].hi < start) lo = mid + 1;
      else hi = mid;
    }
    for (let i = lo; i < blocks.length && blocks[i].lo < end; i++) yield blocks[i];
    if (this.loose.recs.length) yield this.loose;
  }

  /** Merges into `sums` the answers of [start, end), of group `key` of `grouping` when given. */
  sum(sums: Sums, start: number, end: number, grouping: Grouping | null, key: string | null): void {
    if (!(start < end)) return;
    const g = grouping ? this.groups(grouping) : null;
    const keyOf = g?.keyOf ?? [];
    for (const b of this.within(g?.blocks ?? this.days, start, end)) {
      const whole = b !== this.loose && start <= b.lo && b.hi < end;
      const t = key === null ? (whole ? this.dayTally(b) : this.part(b, start, end))
        : (whole ? this.groupTally(b, keyOf) : this.groupPart(b, start, end, keyOf)).get(key);
      if (t) sums.merge(t);
    }
  }

  /** The answers of [start, end) (of group `key` when given), in list order. */
  members(start: number, end: number, grouping: Grouping | null, key: string | null): Payload[] {
    const keyOf = grouping ? this.groups(grouping).keyOf : [];
    const out: number[] = [];
    if (start < end) for (const b of this.within(this.days, start, end)) {
      for (let m = 0; m < b.recs.length; m++) {
        if (b.times[m] >= start && b.times[m] < end && (key === null || keyOf[b.recs[m]] === key)) out.push(b.recs[m]);
      }
    }
    return out.sort((a, b) => this.rank[a] - this.rank[b]).map((k) => this.kept.payload(k));
  }
}

let spans: Spans | null = null;

/**
 * The day index of `list` under the catalogue of `ctx`, kept for the next
 * computation over the same list (`pass`: the pass over it made ahead).
 */
function spansFor(list: Payload[], ctx: Context, pass: DayIndex | null = null): Spans {
  const facts = keptFor(ctx);
  if (spans?.list === list && spans.kept === facts) return spans;
  const before = spans?.kept === facts ? spans : null;
  // Days tally every part a range may ask for but the day trend; a group tallies what a group's row shows.
  spans = new Spans(list, facts, shapeOf(ctx, { actions: true, domains: true, days: false }), shapeOf(ctx, GROUP_ONLY), before, pass);
  before?.forget();
  return spans;
}

/** How a breakdown groups answers: `name` tells its groupings apart for the kept sums. */
export interface Grouping { name: string; of: (s: Payload) => string }

/**
 * A set of figures of the answers whose time lies in [start, end), of one
 * group of a grouping when `group` is given. The day trend is not counted,
 * nor a group's actions and domains.
 */
export interface Span { start: number; end: number; parts: Parts; group?: string }

const GROUP_ONLY: Required<Parts> = { actions: false, domains: false, days: false };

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

/**
 * Makes the day sums of `list` ahead of the overview, until the clock
 * (`performance.now()`) passes `until`; true once every day's are made. The
 * overview's own list of the same answers then finds its days made.
 */
export function keepDaySums(list: Payload[], entities: Entity[], until: number): boolean {
  const ctx = contextOf(entities);
  const facts = keptFor(ctx);
  if (spans?.list !== list || spans.kept !== facts) {
    // The pass over a year's answers is itself sliced; the index is made of it once it has ended.
    if (ahead?.list !== list || ahead.kept !== facts) ahead = new DayIndex(list, facts);
    if (!ahead.step(until)) return false;
    const pass = ahead;
    ahead = null;
    spansFor(list, ctx, pass);
    return false;
  }
  return spans.tallyDays(until);
}

// The pass of `keepDaySums` under way.
let ahead: DayIndex | null = null;

/** The groups of `grouping` among the answered samples of `list`, in first-met order (kept with the day index). */
export function spanGroupKeys(list: Payload[], entities: Entity[], grouping: Grouping): string[] {
  return spansFor(list, contextOf(entities)).groups(grouping).keys;
}
