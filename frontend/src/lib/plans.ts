// The plan form's model: the request it sends to "estimate" and "launch",
// which form field a server message belongs to (the server validates; the
// form only shows its message at the right place), the estimate summary, and
// the progress and spending of jobs and follow-up series.
import { basisLabel, fmtAmount, fmtMoney, MAYBE_CHARGED, textOf, UNPRICED } from "./format";
import type { JobRow, Payload } from "./types";

export interface GroupForm { account: number | ""; models: string[]; mode: "fixed" | "rotate" | "all"; net: string; think: string }

export interface PlanForm {
  name: string;
  edition: number | "";
  questions: number[];
  groups: GroupForm[];
  rounds: number | string;
  gap: number | string;
  start: string; // datetime-local text; empty means now
  repeat_days: number | string;
  budget: string;
  env: { language: string; region: string };
}

export function blankGroup(): GroupForm {
  return { account: "", models: [], mode: "fixed", net: "off", think: "default" };
}

export function blankPlan(): PlanForm {
  return {
    name: "", edition: "", questions: [], groups: [blankGroup()], rounds: 1, gap: 0, start: "", repeat_days: 0, budget: "",
    env: { language: "", region: "" },
  };
}

/** The channel catalogue the state document carries as `modelCatalog`. */
export interface ModelCatalog {
  channels?: Record<string, { name?: string; models?: { id: string; modes?: string[]; thinking?: Record<string, string[]> }[] }>;
}

const ALL_NETS = ["off", "auto", "force"];
const ALL_THINKS = ["default", "on", "off"];
export const NET_LABELS: Record<string, string> = { off: "关闭", auto: "自动", force: "强制" };
export const THINK_LABELS: Record<string, string> = { default: "默认", on: "开启", off: "关闭" };

/** Catalogue model ids of a connection kind, in catalogue order (empty for other kinds). */
export function catalogueModels(catalog: ModelCatalog | undefined, kind: string): string[] {
  return (catalog?.channels?.[kind]?.models ?? []).map((m) => m.id);
}

/**
 * The search modes and reasoning values a group may choose: for a platform
 * channel those every chosen catalogue model offers (from the same catalogue
 * the server's settings check reads); a model the catalogue does not list
 * restricts nothing, the server decides. Generic connections have no search;
 * an OpenAI-compatible one has no reasoning switch either.
 */
export function groupChoices(catalog: ModelCatalog | undefined, kind: string, models: string[], net: string): { nets: string[]; thinks: string[] } {
  const channel = catalog?.channels?.[kind];
  if (!channel) return { nets: ["off"], thinks: kind === "compatible" ? ["default"] : [...ALL_THINKS] };
  let nets = [...ALL_NETS];
  let thinks = [...ALL_THINKS];
  const chosen = nets.includes(net) ? net : "off";
  for (const id of models) {
    const m = channel.models?.find((x) => x.id === id);
    if (!m) continue;
    if (Array.isArray(m.modes)) nets = nets.filter((n) => m.modes!.includes(n));
    const allowed = m.thinking?.[chosen];
    if (Array.isArray(allowed)) thinks = thinks.filter((t) => allowed.includes(t));
  }
  // A catalogue model's first mode is its default; keep that order.
  const first = channel.models?.find((x) => models.includes(x.id));
  if (first && Array.isArray(first.modes)) nets = first.modes.filter((n) => nets.includes(n));
  return { nets: nets.length ? nets : ["off"], thinks: thinks.length ? thinks : ["default"] };
}

/** Seconds of a datetime-local text in the browser's zone; 0 (now) when empty or unreadable. */
export function startSeconds(local: string): number {
  if (!local) return 0;
  const t = new Date(local).getTime();
  return Number.isFinite(t) ? Math.floor(t / 1000) : 0;
}

/** The plan request as the server reads it; values are passed as typed so that the server's own checks decide. */
export function planRequest(p: number, f: PlanForm): Record<string, unknown> {
  const d: Record<string, unknown> = { p };
  if (f.name.trim()) d.name = f.name;
  if (f.edition !== "") d.edition = f.edition;
  else d.questions = [...f.questions];
  d.groups = f.groups.map((g) => ({ account: g.account === "" ? null : g.account, models: [...g.models], mode: g.mode, net: g.net, think: g.think }));
  d.rounds = f.rounds;
  d.gap = f.gap;
  const start = startSeconds(f.start);
  if (start) d.start = start;
  if (Number(f.repeat_days)) d.repeat_days = f.repeat_days;
  if (f.budget.trim()) d.budget = f.budget.trim();
  const env: Record<string, string> = {};
  if (f.env.language.trim()) env.language = f.env.language.trim();
  if (f.env.region.trim()) env.region = f.env.region.trim();
  if (Object.keys(env).length) d.env = env;
  return d;
}

export type PlanField = "questions" | "edition" | "groups" | "rounds" | "gap" | "start" | "repeat" | "budget" | "name" | "form";

// Messages of the plan checks, by the field they are about. Range messages
// name their bounds, which tell rounds, gap, start and repeat days apart.
const FIELD_OF: [RegExp, PlanField][] = [
  [/^请至少选择一道问题$|^选项过多或格式无效$|^选项不属于当前项目$|^数值应在 1 至 9007199254740991 之间$/, "questions"],
  [/^已发布问题集中的问题已固定/, "edition"],
  [/^一批采样的最后一轮须在下个周期开始前$|^数值应在 0 至 365 之间$/, "repeat"],
  [/^数值应在 1 至 100 之间$/, "rounds"],
  [/^数值应在 0 至 525600 之间$/, "gap"],
  [/^数值应在 0 至 4102444800 之间$/, "start"],
  [/^请添加至少一个平台$|^同一个连接请在一组内配置其版本$|^固定模式请选择一个版本|^分版本能力设置无效$| · |^单批任务上限|^另测请选择|^每批补测请选择/, "groups"],
  [/^预算需为非负金额$|^使用预算上限前/, "budget"],
  [/^文本长度应在 200 字以内$/, "name"],
];

/** The form field a server message of "estimate" or "launch" is shown at; "form" for the rest. */
export function fieldOf(message: string): PlanField {
  for (const [re, field] of FIELD_OF) if (re.test(message)) return field;
  return "form";
}

export type Part = {
  different?: boolean; account?: string; models?: Record<string, number>; tokensLow?: number; tokensHigh?: number;
  costLow?: number; costHigh?: number; unknown?: string[];
};
export type PlanResult = {
  judgePolicy?: unknown; judgeCost?: { maxCalls?: number; costLow?: number; costHigh?: number; unknown?: string[] } | null;
  repeatSeconds?: number; edition?: { id?: number; name?: string; revision?: number } | null; budget?: number;
  count?: number; unique?: number; parts?: Part[]; rounds?: number; judge?: boolean; id?: number;
};

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const names = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export interface EstimateSummary {
  count: number; unique: number; rounds: number;
  tokensLow: number; tokensHigh: number;
  costLow: number; costHigh: number; // sampling and judging together
  judgeCalls: number;
  /** price names missing per connection; the cost range is then a lower bound */
  missing: string[];
  budget: number;
  /** the budget is below the highest estimate, so the run may stop at its cap */
  overBudget: boolean;
  repeatDays: number;
}

/** Totals of a plan result for display. */
export function summarise(r: PlanResult): EstimateSummary {
  const parts = Array.isArray(r.parts) ? r.parts : [];
  let tokensLow = 0, tokensHigh = 0, costLow = 0, costHigh = 0;
  const missing: string[] = [];
  for (const p of parts) {
    tokensLow += num(p.tokensLow);
    tokensHigh += num(p.tokensHigh);
    costLow += num(p.costLow);
    costHigh += num(p.costHigh);
    for (const n of names(p.unknown)) missing.push(`${p.account ?? ""} · ${priceWord(n)}`);
  }
  const judge = r.judgeCost && typeof r.judgeCost === "object" ? r.judgeCost : null;
  if (judge) {
    costLow += num(judge.costLow);
    costHigh += num(judge.costHigh);
    for (const n of names(judge.unknown)) missing.push(`判定 · ${priceWord(n)}`);
  }
  const budget = num(r.budget);
  return {
    count: num(r.count), unique: num(r.unique), rounds: num(r.rounds), tokensLow, tokensHigh, costLow, costHigh,
    judgeCalls: judge ? num(judge.maxCalls) : 0, missing, budget, overBudget: budget > 0 && costHigh > budget,
    repeatDays: Math.round(num(r.repeatSeconds) / 86400),
  };
}

// The prices an estimate may lack, in the words of the connections page's price form.
const PRICE_WORDS: Record<string, string> = { input: "输入单价", output: "输出单价", reasoning: "推理单价", search: "搜索单价" };
/** A missing price's name, in those words; a follow-up names it under its part ("采样/input" reads "采样 · 输入单价"). */
export function priceWord(key: string): string {
  const cut = key.lastIndexOf("/");
  if (cut >= 0) return `${key.slice(0, cut)} · ${priceWord(key.slice(cut + 1))}`;
  return PRICE_WORDS[key] ?? key;
}

/**
 * A follow-up's missing prices named as the plan page names them: a sampling
 * price under its connection's name ("采样/input" of connection 甲 reads
 * "甲 · 输入单价"), a judge price under "判定".
 */
export function followupMissing(keys: string[], account: string): string[] {
  return keys.map((k) => (k.startsWith("采样/") && account ? `${account} · ${priceWord(k.slice(3))}` : priceWord(k)));
}

/** What an estimate without its prices reads. */
export const COST_UNKNOWN = "费用未知";

/**
 * A cost range in CNY as the plan page shows it. With a price missing the
 * priced part is only a lower bound: "至少 CNY x", or "费用未知" when nothing
 * of it is priced; never a figure that reads as the whole cost.
 */
export function costText(low: unknown, high: unknown, unknown: boolean): string {
  if (!unknown) return withUnit(range(low, high));
  return num(low) > 0 ? `至少 ${withUnit(fmtAmount(num(low)))}` : COST_UNKNOWN;
}

/** A cost under its label, naming an unknown cost once: "费用 CNY 0.3", "费用 至少 CNY 0.2", or "费用未知". */
export function costLine(low: unknown, high: unknown, unknown: boolean): string {
  const t = costText(low, high, unknown);
  return t === COST_UNKNOWN ? t : `费用 ${t}`;
}

/** How a missing price is named on every page: "未设置估算单价：甲 · 输入单价、…". */
export const missingPrices = (names: string[]) => `${MISSING_PRICE}：${names.join("、")}`;
export const MISSING_PRICE = "未设置估算单价";

export interface EstimateRow {
  account: string; models: string; tokens: string; costLow: number; costHigh: number; unknown: boolean; different: boolean;
}

/**
 * The rows of an estimate: one per connection part, then one for the judge
 * when the plan judges its answers, so that the rows add up to the total of
 * summarise(). `judgeName` names the judge connection and version.
 */
export function estimateRows(r: PlanResult, judgeName: string): EstimateRow[] {
  const parts = Array.isArray(r.parts) ? r.parts : [];
  const rows: EstimateRow[] = parts.map((p) => ({
    account: textOf(p.account),
    models: Object.entries(p.models && typeof p.models === "object" ? p.models : {}).map(([m, n]) => `${m} × ${num(n)}`).join("、"),
    tokens: range(p.tokensLow, p.tokensHigh), costLow: num(p.costLow), costHigh: num(p.costHigh),
    unknown: names(p.unknown).length > 0, different: p.different === true,
  }));
  const judge = r.judgeCost && typeof r.judgeCost === "object" ? r.judgeCost : null;
  if (judge) {
    rows.push({
      account: judgeName ? `判定（${judgeName}）` : "判定", models: `判定至多 ${num(judge.maxCalls)} 次`, tokens: "—",
      costLow: num(judge.costLow), costHigh: num(judge.costHigh), unknown: names(judge.unknown).length > 0, different: false,
    });
  }
  return rows;
}

/** "low – high" of two amounts; one figure when they are equal. */
export function range(low: unknown, high: unknown): string {
  const a = fmtAmount(low), b = fmtAmount(high);
  return a === b ? a : `${a} – ${b}`;
}

/**
 * Estimates, budget caps and what the meter counts against a cap are priced
 * from the connections' configured prices, which are in CNY (a custom tariff
 * or a provider's receipt carries its own currency, and is never converted).
 */
export const PRICE_CURRENCY = "CNY";
export const withUnit = (text: string) => `${PRICE_CURRENCY} ${text}`;

export interface JobCost {
  /** Settled charges, one text per currency and pricing basis ("CNY 0.0012", "USD 0.01（平台回执）"). */
  settled: string[];
  /** Requests with no charge yet: still running, or refused or failed with nothing to price. */
  unpriced: number;
  /** Of those, the calls that ended without an outcome: they may have been charged. */
  uncertain: number;
  /** What the budget counts: settled amounts, and the reservation of every request not settled. */
  counted: string;
  /** Of that, the reservation kept for the calls of unknown outcome ("CNY 0.0066"), or "". */
  reserve: string;
}

/**
 * A job's cost as the jobs page shows it, in the notation of the usage page:
 * a refused request that the usage report calls "未计价" is "未计价" here too,
 * while the budget figure says that it still holds that request's reservation.
 */
export function jobCost(j: JobRow): JobCost {
  const b = j.billing ?? {};
  const charges = Array.isArray(b.charges) ? b.charges : [];
  const settled = charges.map((c) => {
    const basis = c.basis === "custom" ? "" : `（${basisLabel(c.basis)}）`;
    return `${fmtMoney(num(c.amount), c.currency)}${basis}`;
  });
  const reserve = num(b.uncertainReserve);
  return {
    settled, unpriced: num(b.unknownCharges), uncertain: num(b.uncertainCharges), counted: fmtMoney(num(b.amount), PRICE_CURRENCY),
    reserve: reserve > 0 ? fmtMoney(reserve, PRICE_CURRENCY) : "",
  };
}

/**
 * What the budget counts for a job, with what of it is only reserved: for
 * requests still running, and for the calls of unknown outcome
 * ("计入预算 CNY 2.8578（含为 2 次结果未知的调用保留的 CNY 0.0066）").
 */
export function countedText(c: JobCost, running = false): string {
  const parts: string[] = [];
  if (running) parts.push("含进行中请求的预留");
  if (c.reserve) parts.push(`含为 ${c.uncertain} 次结果未知的调用保留的 ${c.reserve}`);
  return `计入预算 ${c.counted}${parts.length ? `（${parts.join("；")}）` : ""}`;
}

/** What the unpriced requests of a job hold that may have been charged all the same, as 用量与费用 says it; or nothing. */
export const maybeCharged = (c: JobCost): string => (c.uncertain ? `其中 ${c.uncertain} 次结果未知，${MAYBE_CHARGED}` : "");

/** A job's cost in one line, for a confirmation. */
export function spentText(j: JobRow): string {
  const c = jobCost(j);
  const parts: string[] = [];
  if (c.settled.length) parts.push(`已结算 ${c.settled.join("，")}`);
  if (c.unpriced) parts.push(`${UNPRICED} ${c.unpriced} 次${c.uncertain ? `（${maybeCharged(c)}）` : ""}`);
  parts.push(countedText(c));
  return parts.join("，");
}

/** What the launch confirmation says: the samples, the cost range and the budget cap. */
export function launchQuestion(s: EstimateSummary): string {
  const lines = [`将创建 ${s.count} 条采样（${s.unique} 道问题 × ${s.rounds} 轮）。`];
  const cost = costText(s.costLow, s.costHigh, s.missing.length > 0);
  const missing = s.missing.length ? `（${missingPrices(s.missing)}）` : "";
  lines.push(cost === COST_UNKNOWN ? `${cost}${missing}。` : s.missing.length ? `预计费用：${cost}${missing}。` : `预计费用 ${cost}。`);
  lines.push(s.budget > 0 ? `预算上限 ${fmtMoney(s.budget, PRICE_CURRENCY)}，达到后任务自动暂停。` : "未设置预算上限。");
  if (s.repeatDays) lines.push(`每 ${s.repeatDays} 天重复一次。`);
  return lines.join("\n") + "\n确定启动？";
}

export interface Progress {
  total: number; finished: number; done: number; failed: number; uncertain: number; noAnswer: number; open: number;
  /** Failed or uncertain samples asked of a connection: the ones that can be sent again (jobProgress always counts them). */
  retryable?: number;
  /** The connections of the samples still queued or running, each once. */
  accounts: number[];
}

/** Sample counts of each job among the held samples. */
export function jobProgress(samples: Iterable<Payload>): Map<number, Progress> {
  const out = new Map<number, Progress>();
  for (const s of samples) {
    let p = out.get(s.job);
    if (!p) out.set(s.job, (p = { total: 0, finished: 0, done: 0, failed: 0, uncertain: 0, noAnswer: 0, open: 0, retryable: 0, accounts: [] }));
    p.total++;
    if (s.state === "queued" || s.state === "running") {
      p.open++;
      const a = typeof s.account === "number" ? s.account : 0;
      // A job asks few connections: a scan is cheaper than a set per job.
      if (a && !p.accounts.includes(a)) p.accounts.push(a);
    } else p.finished++;
    if (s.state === "done") p.done++;
    else if (s.state === "failed") p.failed++;
    else if (s.state === "uncertain") p.uncertain++;
    else if (s.state === "no_answer") p.noAnswer++;
    if ((s.state === "failed" || s.state === "uncertain") && s.channel !== "web") p.retryable = (p.retryable ?? 0) + 1;
  }
  return out;
}

export const WAITING_FOR_CONNECTION = "等待连接恢复（连接已暂停）";

/**
 * A job's state as the held samples show it: still running while any sample is
 * queued or running, then finished, partly failed or wholly failed by what its
 * samples ended as (an unanswered or uncertain sample is not a success). A
 * paused job with open samples reads as paused; a job whose open samples all
 * wait on connections in `pausedConnections` waits for them, however long.
 */
export function jobState(paused: boolean, p: Progress | undefined, pausedConnections: ReadonlySet<number> = new Set()):
  { label: string; tone: "" | "ok" | "warn" | "bad" } {
  if (!p || p.total === 0) return { label: paused ? "已暂停" : "等待样本", tone: "" };
  if (p.open > 0) {
    if (paused) return { label: "已暂停", tone: "warn" };
    if (p.accounts.length && p.accounts.every((a) => pausedConnections.has(a))) return { label: WAITING_FOR_CONNECTION, tone: "warn" };
    return { label: "运行中", tone: "" };
  }
  const bad = p.failed + p.uncertain;
  if (bad === 0) return { label: "已完成", tone: "ok" };
  if (bad === p.total) return { label: "全部失败", tone: "bad" };
  return { label: "部分失败", tone: "warn" };
}

/** A job whose samples have all ended, with no automatic follow-up batch to come: nothing left to pause or cap. */
export function jobFinished(j: JobRow, p: Progress | undefined): boolean {
  const f = j.followup && typeof j.followup === "object" ? (j.followup as FollowupEntry) : null;
  return !!p && p.total > 0 && p.open === 0 && !(f?.automatic && f.status === "running");
}

/** What a job has spent (its tickets' amounts) against its cap; a cap of 0 is no cap. */
export function spending(j: JobRow): { spent: number; cap: number; share: number | null; reason: string } {
  const spent = num(j.billing?.amount);
  const cap = num(j.budget);
  const reason = j.pauseReason === "budget" ? "已达预算上限" : j.pauseReason === "manual" ? "已手动暂停" : j.pauseReason ? String(j.pauseReason) : "";
  return { spent, cap, share: cap > 0 ? Math.min(1, spent / cap) : null, reason };
}

export type FollowupEntry = {
  source?: Record<string, unknown>; issued?: number; maximum?: number; automatic?: boolean; status?: string; reason?: string;
  observation?: { hits?: number; n?: number; lower?: number; upper?: number }; checkpoints?: number[]; tolerance?: number | null;
  history?: { rounds?: number; at?: number; decision?: string; reason?: string; observation?: { hits?: number; n?: number; lower?: number; upper?: number } }[];
};

const STATUS: Record<string, string> = { running: "自动加测中", fixed: "固定轮数", complete: "已达精度", review: "待复核", stopped: "已停止" };
export const followupStatus = (s: unknown) => (typeof s === "string" ? STATUS[s] ?? s : "");

/**
 * Where a follow-up series stands: rounds issued of the limit, the latest
 * interval of the own-brand mention rate in percent, its half-width against
 * the target half-width, and the next checkpoint.
 */
export function followupProgress(f: FollowupEntry) {
  const issued = num(f.issued), maximum = num(f.maximum);
  const o = f.observation ?? {};
  const hasInterval = typeof o.lower === "number" && typeof o.upper === "number" && num(o.n) > 0;
  const pct = (x: number) => Math.round(x * 1000) / 10;
  const lower = hasInterval ? pct(o.lower as number) : null;
  const upper = hasInterval ? pct(o.upper as number) : null;
  const halfWidth = hasInterval ? Math.round(((o.upper as number) - (o.lower as number)) * 500) / 10 : null;
  const next = (Array.isArray(f.checkpoints) ? f.checkpoints : []).find((c) => typeof c === "number" && c > num(o.n)) ?? null;
  return {
    issued, maximum, share: maximum > 0 ? Math.min(1, issued / maximum) : 0,
    hits: hasInterval ? num(o.hits) : null, n: hasInterval ? num(o.n) : null, lower, upper, halfWidth,
    tolerance: typeof f.tolerance === "number" ? f.tolerance : null,
    next: f.automatic ? next : null,
  };
}

/** The model versions registered on connection `id` (texts only). */
export function accountModels(accounts: { id: number; models?: unknown }[], id: number | ""): string[] {
  const a = accounts.find((x) => x.id === id);
  return Array.isArray(a?.models) ? (a.models as unknown[]).filter((m): m is string => typeof m === "string") : [];
}
