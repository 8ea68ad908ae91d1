// Numbers, percentages, money and times in zh-CN form.
const num = new Intl.NumberFormat("zh-CN");
const dt = new Intl.DateTimeFormat("zh-CN", {
  year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hour12: false,
});

export function fmtNum(n: unknown): string {
  return typeof n === "number" && Number.isFinite(n) ? num.format(n) : "—";
}

export function fmtPct(hits: number, total: number): string {
  if (!total) return "—";
  // The shared formatter: a number's toLocaleString makes one for every call, and a year's trend table has thousands.
  return `${num.format(Math.round((hits / total) * 1000) / 10)}%`;
}

/** An amount with up to four decimals (a call costs fractions of a cent), or "—". */
export function fmtAmount(v: unknown): string {
  return typeof v === "number" && Number.isFinite(v)
    ? v.toLocaleString("zh-CN", { maximumFractionDigits: 4 })
    : "—";
}

/**
 * Money, written one way on every page: the currency code, then the amount
 * ("CNY 0.0012"). A charge whose currency was never told is "未计价", which is
 * what the usage report calls a call it could not price.
 */
export function fmtMoney(amount: unknown, currency: unknown): string {
  const code = typeof currency === "string" && /^[A-Z]{3}$/.test(currency) ? currency : "";
  return code ? `${code} ${fmtAmount(amount)}` : UNPRICED;
}
export const UNPRICED = "未计价";

const BASIS_LABELS: Record<string, string> = { provider: "平台回执", custom: "按单价", estimate: "估算", unknown: UNPRICED };
/** How a charge was priced, in the UI's words. */
export function basisLabel(v: unknown): string {
  const t = textOf(v);
  return BASIS_LABELS[t] ?? t;
}

/** Any value as text: null and undefined as "", others as String gives them. */
export function textOf(v: unknown): string {
  return typeof v === "string" ? v : v === null || v === undefined ? "" : String(v);
}

/** A time in seconds. */
export function fmtTime(seconds: unknown): string {
  return typeof seconds === "number" && Number.isFinite(seconds) ? dt.format(new Date(seconds * 1000)) : "—";
}

const STATE_LABELS: Record<string, string> = {
  queued: "排队中", running: "进行中", done: "已完成", no_answer: "无回答", uncertain: "结果不确定", failed: "失败",
};
const OUTCOME_LABELS: Record<string, string> = { answer: "回答", refusal: "拒答", clarification: "追问", unknown: "未知" };

/** Chinese label of a sample state; an unknown value is shown as sent. */
/** A sample's channel in the words the tables use. */
export function channelLabel(v: unknown): string {
  return v === "web" ? "网页" : v === "api" ? "接口" : typeof v === "string" ? v : "";
}

export function stateLabel(v: unknown): string {
  return typeof v === "string" ? STATE_LABELS[v] ?? v : "";
}

export function outcomeLabel(v: unknown): string {
  return typeof v === "string" ? OUTCOME_LABELS[v] ?? v : "";
}

// A task holds the answer until it is sent (待判定), then the judge has it
// (判定中); "uncertain" is a call whose outcome the judge never gave.
const JUDGE_LABELS = new Map<string, string>([
  ["queued", "待判定"], ["claimed", "待判定"], ["sent", "判定中"], ["done", "已判定"], ["failed", "判定失败"],
  ["uncertain", "结果未知"], ["none", "未判定"],
]);
/** States in which the judge has still to give its labels. */
const JUDGE_OPEN = new Set(["queued", "claimed", "sent", "uncertain"]);
/** Chinese label of a judge task state; no task reads "未判定", an unknown value is shown as sent. */
export function judgeLabel(v: unknown): string {
  return typeof v === "string" ? JUDGE_LABELS.get(v) ?? v : "未判定";
}
/**
 * What an undecided label of an answer reads, by its judge task's state:
 * 待判定, 判定中 or 结果未知 while the task has it, else (no task, or one
 * that ended without this label) "未判定".
 */
export function undecidedLabel(judgeState: unknown): string {
  return typeof judgeState === "string" && JUDGE_OPEN.has(judgeState) ? judgeLabel(judgeState) : "未判定";
}

/**
 * The kind the server stores on a judge call's cost ticket. Ticket kinds
 * ("采样", "模型判定", "连接测试") are stored in the pages' words and shown as they are.
 */
export const TICKET_JUDGE = "模型判定";
/** A call that got no reply may still be charged by the service: what the pages say of its cost. */
export const MAYBE_CHARGED = "可能已计费";

/**
 * A cost ticket's state in the words of the sample page: a judge call whose
 * outcome never came is the judge's 结果未知, a sampling call's the sample's
 * own state word.
 */
export function ticketStateLabel(kind: unknown, state: unknown): string {
  return kind === TICKET_JUDGE && state === "uncertain" ? judgeLabel(state) : stateLabel(state);
}

const SETTING_LABELS: Record<string, string> = {
  off: "关闭", on: "开启", default: "默认", auto: "自动", custom: "自定义", none: "无", low: "低", medium: "中", high: "高",
  minimal: "最低", enabled: "开启", disabled: "关闭", required: "必须", search: "联网搜索",
};
/** A requested or observed web-search or reasoning setting in the UI's words. */
export function settingLabel(v: unknown): string {
  const t = textOf(v);
  return SETTING_LABELS[t] ?? (t || "—");
}


// The usual low-level failures of a request, as a user would say them; the
// original text stays available on hover.
const ERROR_PATTERNS: [RegExp, string][] = [
  [/Name or service not known|getaddrinfo|nodename nor servname|Temporary failure in name resolution|ENOTFOUND/i, "无法解析服务地址"],
  [/Connection refused|ECONNREFUSED/i, "连接被拒绝"],
  [/timed? ?out|ETIMEDOUT|deadline/i, "请求超时"],
  [/Connection reset|ECONNRESET|broken pipe/i, "连接被中断"],
  [/certificate|SSL|TLS/i, "安全连接失败（证书或加密协商）"],
  [/Network is unreachable|No route to host|EHOSTUNREACH|ENETUNREACH/i, "网络不可达"],
];
/** An error text from the server or a model service in the UI's words. */
export function errorText(v: unknown): string {
  const t = textOf(v);
  for (const [re, words] of ERROR_PATTERNS) if (re.test(t)) return words;
  return t.replace(/^\[Errno -?\d+\]\s*/, "");
}

/** A connection's queue hint ({job, blocked, nextCheck}) in words. */
/**
 * A connection's queue hint as a project shows it: connections serve every
 * project, and their hint names the job first in their queue, so a hint
 * whose job is not one of `jobs` (the shown project's) is another project's
 * work and reads as none.
 */
export function projectHint(h: unknown, jobs: ReadonlySet<number>): Record<string, unknown> | null {
  if (!h || typeof h !== "object" || Array.isArray(h)) return null;
  const job = (h as { job?: unknown }).job;
  return typeof job === "number" && jobs.has(job) ? (h as Record<string, unknown>) : null;
}

export function queueHintText(h: unknown): string {
  if (!h || typeof h !== "object") return "";
  const q = h as { job?: unknown; blocked?: unknown; nextCheck?: unknown };
  const parts: string[] = [];
  if (typeof q.job === "number") parts.push(`排队任务 #${q.job}`);
  if (q.blocked === "concurrency") parts.push("等待并发名额");
  else if (q.blocked === "tpm") parts.push("达到每分钟 token 上限");
  else if (q.blocked === "rpm") parts.push("达到每分钟请求上限");
  else if (typeof q.blocked === "string" && q.blocked) parts.push(`受限：${q.blocked}`);
  if (typeof q.nextCheck === "number") parts.push(`${fmtTime(q.nextCheck)} 后重试`);
  return parts.join(" · ");
}
