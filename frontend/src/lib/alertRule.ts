// The alert rule of a project as the workspace edits it: the stored rule (or
// the server's defaults) turned into form fields, the field checks the server
// makes (so its message can stand at the right field before a round trip),
// the request of the "alert" action and a one-line reading of the rule.

export interface AlertRule { enabled: boolean; min_n: number; threshold: number; days: number; cooldown: number }
export type RuleField = "min_n" | "threshold" | "days" | "cooldown";
export type RuleForm = { enabled: boolean } & Record<RuleField, string>;

/** The server's defaults for a project without a stored rule. */
export const RULE_DEFAULTS: AlertRule = { enabled: false, min_n: 5, threshold: 30, days: 7, cooldown: 24 };

/** Bounds in the server's check order; the first failing field wins there too. */
export const RULE_BOUNDS: [RuleField, number, number][] = [
  ["min_n", 1, 10000], ["threshold", 1, 100], ["days", 1, 365], ["cooldown", 1, 8760],
];

function whole(v: unknown, fallback: number): number {
  return typeof v === "number" && Number.isFinite(v) ? Math.trunc(v) : fallback;
}

/** The rule of the state document; anything malformed reads as the default. */
export function readRule(raw: unknown): AlertRule {
  const r = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  return {
    enabled: r.enabled === true || (typeof r.enabled === "number" && r.enabled !== 0),
    min_n: whole(r.min_n, RULE_DEFAULTS.min_n),
    threshold: whole(r.threshold, RULE_DEFAULTS.threshold),
    days: whole(r.days, RULE_DEFAULTS.days),
    cooldown: whole(r.cooldown, RULE_DEFAULTS.cooldown),
  };
}

export function toForm(rule: AlertRule): RuleForm {
  return {
    enabled: rule.enabled, min_n: String(rule.min_n), threshold: String(rule.threshold),
    days: String(rule.days), cooldown: String(rule.cooldown),
  };
}

/**
 * The message the server would give for one field, or "" when it accepts it.
 * Mirrors the integer check: a whole decimal number (sign allowed, blank
 * around it ignored), decimals truncated, then the range.
 */
export function fieldError(field: RuleField, text: string): string {
  const bounds = RULE_BOUNDS.find(([f]) => f === field)!;
  const t = text.trim();
  if (!/^[+-]?(\d+(\.\d*)?|\.\d+)$/.test(t)) return "数字格式无效";
  const n = Math.trunc(Number(t));
  return n < bounds[1] || n > bounds[2] ? `数值应在 ${bounds[1]} 至 ${bounds[2]} 之间` : "";
}

/** The first failing field and its message (the server's order), or null. */
export function firstError(form: RuleForm): { field: RuleField; message: string } | null {
  for (const [field] of RULE_BOUNDS) {
    const message = fieldError(field, form[field]);
    if (message) return { field, message };
  }
  return null;
}

/** The "alert" request: the whole rule, numbers as whole numbers. */
export function ruleRequest(p: number, form: RuleForm): Record<string, unknown> {
  const req: Record<string, unknown> = { p, enabled: form.enabled };
  for (const [field] of RULE_BOUNDS) req[field] = Math.trunc(Number(form[field].trim()));
  return req;
}

/** True when the form would store something other than `rule`. */
export function changed(form: RuleForm, rule: AlertRule): boolean {
  if (form.enabled !== rule.enabled) return true;
  return RULE_BOUNDS.some(([f]) => fieldError(f, form[f]) !== "" || Math.trunc(Number(form[f].trim())) !== rule[f]);
}

/** What the rule does, in one sentence. */
export function describe(rule: AlertRule): string {
  if (!rule.enabled) return "提醒未开启";
  return `近 ${rule.days} 天内，某一对象在同一议题下至少有 ${rule.min_n} 条回答且含负向观点的比例达到 ${rule.threshold}% 时打开事件；` +
    `同一对象与议题 ${rule.cooldown} 小时内不重复提醒`;
}
