// The words and sentences the figures are read in: judge words, rates and
// their undecided parts, the status strip's counts. Imports nothing that
// counts, so that the filters and the sample table can use them.
import { fmtNum, fmtPct, textOf, undecidedLabel } from "../format";
import type { Link, Payload } from "../types";
import type { Overview, Rate, SideCounts } from "./figures";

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
export const taskFailed = (s: Payload) => s.judgeState === "failed";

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

/** The claim tones a record counts as given; any other word is still to be judged. */
export const TONES = new Set(["正向", "中性", "负向", "混合", PENDING]);

/** The tone of a set of entities from their single tones: a pending tone outranks any polarity, both polarities are mixed. */
export function combinedTone(values: unknown[]): string {
  const has = new Set(values.filter((v): v is string => typeof v === "string"));
  if (has.has("混合") || (has.has("正向") && has.has("负向"))) return "混合";
  return ["待判", "负向", "正向", "中性"].find((t) => has.has(t)) ?? NO_TONE;
}
