import { describe, expect, it } from "vitest";
import { busyGuard } from "./busy";

describe("busy guard", () => {
  it("runs an operation once at a time per key and frees the key after a failure", async () => {
    const g = busyGuard();
    let release!: () => void;
    let calls = 0;
    const slow = () => { calls++; return new Promise<string>((r) => (release = () => r("done"))); };
    const first = g.once("backup", slow);
    expect(g.has("backup")).toBe(true);
    expect(await g.once("backup", slow)).toBeUndefined();
    expect(await g.once("other", async () => 1)).toBe(1);
    release();
    expect(await first).toBe("done");
    expect(calls).toBe(1);
    expect(g.has("backup")).toBe(false);
    await expect(g.once("backup", async () => { throw new Error("x"); })).rejects.toThrow("x");
    expect(g.has("backup")).toBe(false);
  });
});
