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
  return `${(Math.round((hits / total) * 1000) / 10).toLocaleString("zh-CN")}%`;
}

/** Money in the currency the server states; an unknown code falls back to the code itself. */
export function fmtMoney(amount: unknown, currency: unknown): string {
  if (typeof amount !== "number" || !Number.isFinite(amount)) return "—";
  const code = typeof currency === "string" && /^[A-Z]{3}$/.test(currency) ? currency : "";
  if (!code) return num.format(amount);
  try {
    return new Intl.NumberFormat("zh-CN", { style: "currency", currency: code, maximumFractionDigits: 4 }).format(amount);
  } catch {
    return `${num.format(amount)} ${code}`;
  }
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
export function stateLabel(v: unknown): string {
  return typeof v === "string" ? STATE_LABELS[v] ?? v : "";
}

export function outcomeLabel(v: unknown): string {
  return typeof v === "string" ? OUTCOME_LABELS[v] ?? v : "";
}
