import { describe, expect, it } from "vitest";
import { dayOf, filterSamples, menus, type SampleFilter } from "./filters";
import type { Payload } from "./types";

// Local noon of a day, so the day never depends on the test machine's zone.
const noon = (day: string) => new Date(`${day}T12:00:00`).getTime() / 1000;

const samples: Payload[] = [
  { id: 1, job: 1, q: 10, channel: "api", model: "m1", state: "done", outcome: "answer", ownTone: "正向", at: noon("2026-03-01"), question: "哪款 Robot 好" },
  { id: 2, job: 1, q: 11, channel: "web", model: "m2", state: "failed", outcome: "unknown", at: null, due: noon("2026-03-02"), question: "推荐什么" },
  { id: 3, job: 2, q: 10, channel: "api", model: "m1", state: "done", outcome: "refusal", ownTone: "负向", at: noon("2026-03-03"), question: "哪款 robot 好" },
  { id: 4, job: 2, q: 12, channel: "api", model: "m2", state: "queued", at: null, question: "无时间" },
];

describe("sample filters", () => {
  const cases: [string, SampleFilter, number[]][] = [
    ["no filter: newest first, samples without time last", {}, [3, 2, 1, 4]],
    ["job", { job: 2 }, [3, 4]],
    ["question", { q: 10 }, [3, 1]],
    ["channel", { channel: "web" }, [2]],
    ["model", { model: "m1" }, [3, 1]],
    ["state", { state: "done" }, [3, 1]],
    ["outcome", { outcome: "refusal" }, [3]],
    ["tone", { tone: "正向" }, [1]],
    ["question text, any case", { text: "ROBOT" }, [3, 1]],
    ["period uses the planned time when unanswered", { from: "2026-03-02", to: "2026-03-02" }, [2]],
    ["open-ended period", { from: "2026-03-02" }, [3, 2]],
    ["period drops samples without any time", { to: "2026-12-31" }, [3, 2, 1]],
    ["combined", { job: 1, channel: "api" }, [1]],
  ];
  it.each(cases)("%s", (_n, f, ids) => {
    expect(filterSamples(samples, f).map((s) => s.id)).toEqual(ids);
  });

  it("days are local calendar days", () => {
    expect(dayOf(noon("2026-01-31"))).toBe("2026-01-31");
  });

  it("menus list each value once, sorted, leaving out missing ones", () => {
    expect(menus(samples)).toEqual({
      channel: ["api", "web"], model: ["m1", "m2"], state: ["done", "failed", "queued"],
      outcome: ["answer", "refusal", "unknown"], ownTone: ["正向", "负向"],
    });
  });
});
