// The overview's rules as the rest of the workspace reads them.
export { averagePosition, daySeries, lazyIds, lazyList } from "./figures";
export type { ActionFigure, Count, DayPoint, EntityFigure, ListPosition, Overview, Parts, Rate, SideCounts } from "./figures";
export {
  combinedTone, heldByJudge, judgeNeededText, judgeWord, linkDomain, ownToneWord, rateText, sideOf, sideText,
  undecidedSum, undecidedText, undecidedWord, undecidedWordWithParts, workCounts,
  JUDGE_FAILED, JUDGE_WORDS, JUDGING, NO_TONE, OUTCOME_UNKNOWN, PENDING, POSITIVE, SIDE_PARTS, UNDECIDED, UNDECIDED_TITLE, UNJUDGED, WAITING,
} from "./words";
export type { RateText, WorkCounts } from "./words";
export { ownMentionOf } from "./records";
export { keepDaySums } from "./days";
export type { Grouping, Span } from "./days";
export { keepFacts, overview, overviews, spanGroupKeys, spanOverviews } from "./overview";
