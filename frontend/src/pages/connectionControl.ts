// A model connection's breaker as the jobs and connections pages show it, and
// the one way back from a pause: the queue's "unblock" control. Also the
// paused judge connections that hold back the shown project's judge tasks,
// named wherever queued tasks are counted.
import { computed } from "vue";
import { fmtTime } from "../lib/format";
import type { Account, JobRow, Project } from "../lib/types";
import { held, run, shownProject } from "../store";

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

const idOf = (v: unknown): number | null => (typeof v === "number" && v > 0 ? v : null);
const frozenJudge = (policy: unknown): number | null =>
  policy && typeof policy === "object" ? idOf((policy as { connection?: { id?: unknown } }).connection?.id) : null;

/**
 * The paused connections a project's judge tasks are sent to: its judge
 * setting and the judges its jobs froze (a job's own policy, a follow-up's).
 * A paused judge takes up no task until it is resumed, however long.
 */
export function pausedJudges(project: Project | null, jobs: readonly JobRow[], accounts: readonly Account[]): Account[] {
  const ids = new Set<number>();
  const own = idOf(project?.judge);
  if (own) ids.add(own);
  for (const j of jobs) {
    for (const key of ["judgePolicy", "followupJudge"]) {
      const id = frozenJudge(j.config?.[key]);
      if (id) ids.add(id);
    }
  }
  return accounts.filter((a) => ids.has(a.id) && isPaused(a));
}

/** How a count of queued judge tasks names the paused judges: "判定连接「甲」已暂停（连续失败 5 次），恢复前不会发出"; or nothing. */
export function pausedJudgeText(paused: readonly Account[]): string {
  if (!paused.length) return "";
  return `判定连接${paused.map((a) => `「${a.name}」${breakerText(a)}`).join("、")}，恢复前不会发出`;
}

/** The paused judges of the project shown. */
export const shownPausedJudges = computed(() => {
  void held.value?.version;
  return pausedJudges(shownProject.value, held.value?.jobs ?? [], held.value?.accounts ?? []);
});
