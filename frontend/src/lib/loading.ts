// While the held samples are a part of the project's (a cold load from the
// server, or the browser's copy read back), every count, card and selection
// drawn from them is provisional: the status strip says how far the reading
// is, the figures carry a mark, and an export waits for the whole set.
import { fmtNum } from "./format";
import type { Held } from "./state";

export interface Progress {
  /** samples held so far */
  read: number;
  /** samples the whole set holds, when the server or the copy said */
  total: number | null;
  /** `total` is what the browser's copy holds: the server may hold more or fewer, and has yet to say */
  ofCopy?: boolean;
}

/** How far the reading of the samples is, or null when the held set is whole. */
export function progressOf(h: Held | null): Progress | null {
  if (!h || !h.loading) return null;
  const read = h.samples.size;
  const p: Progress = { read, total: h.expected === null ? null : Math.max(h.expected, read) };
  if (h.expectedOfCopy && p.total !== null) p.ofCopy = true;
  return p;
}

/**
 * The progress of `h` written into `shown` when both exist, so that what only
 * asks whether the set is partial is not drawn again as the count climbs;
 * otherwise the new value (null once whole).
 */
export function updateProgress(shown: Progress | null, h: Held | null): Progress | null {
  const p = progressOf(h);
  if (!p || !shown) return p;
  shown.read = p.read;
  shown.total = p.total;
  if (p.ofCopy) shown.ofCopy = true;
  else delete shown.ofCopy;
  return shown;
}

/**
 * The status strip's words: "已读取 n / N"; a count the copy gave is said to
 * be the copy's, waiting for the server's word, and once the copy is read
 * it is given alone, so that the copy read whole never reads as the whole set.
 */
export function progressText(p: Progress): string {
  if (p.ofCopy) {
    const read = p.total === null || p.read >= p.total ? `${fmtNum(p.read)} 条` : `${fmtNum(p.read)} / ${fmtNum(p.total)}`;
    return `已读取本机副本 ${read}，等待服务器核对`;
  }
  return `已读取 ${fmtNum(p.read)} / ${p.total === null ? "…" : fmtNum(p.total)}`;
}

// The pages whose figures are drawn from the held samples.
const SAMPLE_PAGES = new Set(["overview", "samples", "export", "jobs", "diagnostics"]);

/** Whether `page` draws its counts, cards or selections from the held samples. */
export function drawsOnSamples(page: string): boolean {
  return SAMPLE_PAGES.has(page);
}

/** The mark beside a count, card or selection drawn from a partial set. */
export const PROVISIONAL = "读取中，尚不完整";

/** The note over a page whose figures come from a partial set. */
export function provisionalNote(p: Progress): string {
  return `样本仍在读取（${progressText(p)}）：计数、卡片、图表和选择都只含已读取的样本，读取完成后更新。`;
}

/** The export page's words while an export waits for the whole set. */
export function exportWaitText(p: Progress): string {
  return `样本仍在读取（${progressText(p)}），读取完成后按完整的筛选结果开始导出。`;
}

/**
 * The report's rows against the selection it was asked for: null when every
 * selected sample came back, else the reason no file is written.
 */
export function shortExport(selected: number, received: number): string | null {
  if (received === selected) return null;
  return `导出不完整：已选 ${fmtNum(selected)} 条，只取得 ${fmtNum(received)} 条，未生成文件。请重新导出。`;
}

/**
 * A count drawn from the held samples as the status strip shows it: the
 * number once the set is whole; while it is read, the count so far marked
 * as a least ("≥ 12"), since the samples still to come can only add to it;
 * "…" while nothing is held yet.
 */
export function countSoFar(n: number, p: Progress | null, held: boolean): string {
  if (!held) return "…";
  return p ? `≥ ${fmtNum(n)}` : fmtNum(n);
}
