// The address a view is shared by is outside input: read safely, bounded.
import { describe, expect, it } from "vitest";
import { parseRoute } from "./store";

describe("routes", () => {
  it.each<[string, string, number | null, Record<string, string>]>([
    ["#/samples?state=done&text=a%26b", "samples", null, { state: "done", text: "a&b" }],
    ["#/sample/42", "sample", 42, {}],
    ["#/samples?job=1&job=2", "samples", null, { job: "1" }],
    ["#/samples?__proto__=x&state=done", "samples", null, { state: "done" }], // never reaches the prototype
    ["#/nowhere?state=done", "overview", null, {}],
    ["#/sample/99999999999999999999", "overview", null, {}],
    [`#/samples?text=${"a".repeat(70000)}`, "overview", null, {}],
    ["", "overview", null, {}],
  ])("%s", (hash, page, id, query) => {
    const r = parseRoute(hash);
    expect([r.page, r.id]).toEqual([page, id]);
    expect(Object.entries(r.query)).toEqual(Object.entries(query));
  });

  it("reads at most 32 settings", () => {
    const many = Array.from({ length: 50 }, (_, i) => `k${i}=${i}`).join("&");
    expect(Object.keys(parseRoute(`#/samples?${many}`).query)).toHaveLength(32);
  });
});
