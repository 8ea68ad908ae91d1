import { describe as group, expect, it } from "vitest";
import { changed, describe, fieldError, firstError, readRule, ruleRequest, toForm, RULE_DEFAULTS, type RuleForm } from "./alertRule";

const form = (over: Partial<RuleForm> = {}): RuleForm => ({ ...toForm(RULE_DEFAULTS), ...over });

group("alert rule editing", () => {
  it("reads the stored rule, and the defaults for anything malformed", () => {
    const cases: [unknown, object][] = [
      [{ p: 3, enabled: 1, min_n: 8, threshold: 40, days: 14, cooldown: 48 }, { enabled: true, min_n: 8, threshold: 40, days: 14, cooldown: 48 }],
      [{ enabled: 0, min_n: "8", threshold: null }, { ...RULE_DEFAULTS }],
      [null, { ...RULE_DEFAULTS }],
      ["<b>x</b>", { ...RULE_DEFAULTS }],
      [{ enabled: true, days: 7.9 }, { ...RULE_DEFAULTS, enabled: true, days: 7 }],
    ];
    for (const [raw, want] of cases) expect(readRule(raw), JSON.stringify(raw)).toEqual(want);
  });

  it("gives each field the server's message", () => {
    const cases: [Parameters<typeof fieldError>[0], string, string][] = [
      ["min_n", "5", ""],
      ["min_n", " 10000 ", ""],
      ["min_n", "0", "数值应在 1 至 10000 之间"],
      ["min_n", "10001", "数值应在 1 至 10000 之间"],
      ["threshold", "100", ""],
      ["threshold", "101", "数值应在 1 至 100 之间"],
      ["threshold", "30.7", ""],
      ["threshold", "0.5", "数值应在 1 至 100 之间"],
      ["days", "", "数字格式无效"],
      ["days", "七", "数字格式无效"],
      ["days", "1e3", "数字格式无效"],
      ["days", "366", "数值应在 1 至 365 之间"],
      ["cooldown", "8760", ""],
      ["cooldown", "-1", "数值应在 1 至 8760 之间"],
    ];
    for (const [field, text, want] of cases) expect(fieldError(field, text), `${field}=${text}`).toBe(want);
  });

  it("reports the first failing field in the server's order", () => {
    expect(firstError(form())).toBeNull();
    expect(firstError(form({ cooldown: "0", days: "x" }))).toEqual({ field: "days", message: "数字格式无效" });
    expect(firstError(form({ cooldown: "0" }))).toEqual({ field: "cooldown", message: "数值应在 1 至 8760 之间" });
  });

  it("sends the whole rule as numbers", () => {
    expect(ruleRequest(4, form({ enabled: true, threshold: " 45 ", days: "3.9" }))).toEqual(
      { p: 4, enabled: true, min_n: 5, threshold: 45, days: 3, cooldown: 24 });
  });

  it("knows when the form differs from the stored rule", () => {
    const rule = { ...RULE_DEFAULTS };
    expect(changed(form(), rule)).toBe(false);
    expect(changed(form({ min_n: "05" }), rule)).toBe(false);
    expect(changed(form({ enabled: true }), rule)).toBe(true);
    expect(changed(form({ days: "8" }), rule)).toBe(true);
    expect(changed(form({ days: "" }), rule)).toBe(true);
  });

  it("reads the rule as a sentence", () => {
    expect(describe(RULE_DEFAULTS)).toBe("提醒未开启");
    expect(describe({ ...RULE_DEFAULTS, enabled: true })).toContain("近 7 天内");
    expect(describe({ ...RULE_DEFAULTS, enabled: true })).toContain("达到 30%");
  });
});
