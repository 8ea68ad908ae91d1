import { describe, expect, it } from "vitest";
import { combinedTone } from "./words";

describe("the tone of a brand with its models", () => {
  it.each([
    [["正向", "负向"], "混合"],
    [["正向", "待判"], "待判"],
    [["负向", "中性", undefined], "负向"],
    [["混合", "中性"], "混合"],
    [[undefined, 3], "未提及"],
    [[], "未提及"],
  ])("%j gives %s", (values, want) => {
    expect(combinedTone(values)).toBe(want);
  });
});
