// A model connection's breaker as the jobs and connections pages show it, and
// the one way back from a pause: the queue's "unblock" control.
import { fmtTime } from "../lib/format";
import type { Account } from "../lib/types";
import { run } from "../store";

const nowSeconds = () => Math.floor(Date.now() / 1000);

/** Paused by its failure breaker. */
export const isPaused = (a: Account) => !!a.paused;
/** Paused, or backing off until a time still to come: either way "恢复" lets it be asked at once. */
export const isHeld = (a: Account, now = nowSeconds()) => isPaused(a) || Number(a.not_before) > now;

/** The breaker's state in words; empty for a connection that is asked as usual. */
export function breakerText(a: Account, now = nowSeconds()): string {
  const parts: string[] = [];
  const failures = Number(a.failures);
  if (isPaused(a)) parts.push(failures > 0 ? `已暂停（连续失败 ${failures} 次）` : "已暂停");
  if (Number(a.not_before) > now) parts.push(`退避至 ${fmtTime(a.not_before)}`);
  return parts.join(" · ");
}

/** Lifts the pause after the user agrees; the queued samples are asked again at once. */
export async function resumeConnection(a: Account, p: number | null): Promise<void> {
  if (!window.confirm(`恢复连接「${a.name}」？排队的样本会立即重新发出请求并产生费用。`)) return;
  await run("control", { action: "unblock", p, account: a.id }, "已恢复连接");
}
