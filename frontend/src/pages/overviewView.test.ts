import { describe, expect, it } from "vitest";
import { hasView, viewFromQuery, viewToQuery, withoutView } from "./overviewView";

describe("the overview's view in the address", () => {
  const defaults = { preset: "all", unit: "day", figure: "mention", breakdown: "model" };
  it.each([
    ["every setting", { period: "7d", unit: "week", figure: "positive", by: "question" },
      { preset: "7d", unit: "week", figure: "positive", breakdown: "question" }],
    ["only some", { unit: "hour", state: "done" }, { ...defaults, unit: "hour" }],
    // A shared address is outside input: anything but a known value is the default.
    ["unknown values", { period: "1y", unit: "<b>", figure: "Mention", by: "channel " }, defaults],
    ["an over-long value", { period: "7d".repeat(200) }, defaults],
  ])("%s", (_n, query, view) => {
    expect(viewFromQuery(query as Record<string, string>)).toEqual(view);
  });

  it("writes only what differs from the default and keeps the filter beside it", () => {
    expect(viewToQuery(viewFromQuery({}))).toEqual({});
    const v = viewFromQuery({ period: "30d", by: "channel" });
    expect(viewToQuery(v)).toEqual({ period: "30d", by: "channel" });
    expect(withoutView({ period: "30d", by: "channel", model: "m", from: "2026-01-01" })).toEqual({ model: "m", from: "2026-01-01" });
    expect([hasView({ model: "m" }), hasView({ figure: "voice" })]).toEqual([false, true]);
  });
});
