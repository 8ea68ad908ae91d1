// The overview's granularity buttons show the binning its charts use, also
// when a long span made it coarser than the one asked for.
import { afterEach, describe, expect, it, vi } from "vitest";
import { triggerRef } from "vue";
import { flushPromises, mount } from "@vue/test-utils";
import OverviewPage from "./OverviewPage.vue";
import { held, parseRoute, ui } from "../store";
import { emptyHeld } from "../lib/state";

const DAY = 86400;

function workspace(spanDays: number) {
  const h = emptyHeld();
  h.project = 1;
  h.full.projects = [{ id: 1, name: "粒度" }];
  h.full.catalog = { entities: [{ id: 1, kind: "brand", side: "own", name: "青岚" }] };
  const end = 1797400000;
  for (const [id, at] of [[1, end - spanDays * DAY], [2, end]]) h.samples.set(id, { id, job: 1, q: 1, state: "done", at, mention: true });
  h.version = 1;
  held.value = h;
}

describe("granularity", () => {
  afterEach(() => {
    held.value = null;
  });

  it.each([
    // days spanned, the unit asked for, the unit pressed, the note
    [30, "day", "day", false],
    [500, "day", "week", true],
    [30, "hour", "day", true],
    [500, "week", "week", false],
  ])("%i days asked %s show %s pressed", async (span, asked, used, note) => {
    workspace(span);
    history.replaceState(null, "", `#/overview?unit=${asked}`);
    ui.route = parseRoute(location.hash);
    const w = mount(OverviewPage);
    await flushPromises();
    const pressed = w.findAll("[data-test^=unit-][aria-pressed=true]").map((b) => b.attributes("data-test"));
    expect(pressed).toEqual([`unit-${used}`]);
    expect(w.find("[data-test=unit-coarsened]").exists()).toBe(note);
    // A click still asks for its unit, written to the address.
    await w.find("[data-test=unit-week]").trigger("click");
    expect(ui.route.query.unit).toBe("week");
    w.unmount();
  });
});

// A poll that changes no sample leaves the samples list as it was; a rolling
// period still ends now, so an answer leaves it with the clock alone.
describe("a rolling period", () => {
  afterEach(() => {
    held.value = null;
    vi.useRealTimers();
  });

  it.each([
    // preset, answers counted at first, then after an empty poll an hour later
    ["24h", "1", "0"],
    ["all", "1", "1"],
  ])("%s after an empty poll an hour later counts %s then %s", async (preset, first, later) => {
    const now = 1797400000;
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(now * 1000);
    const h = emptyHeld();
    h.project = 1;
    h.full.projects = [{ id: 1, name: "滚动" }];
    h.full.catalog = { entities: [{ id: 1, kind: "brand", side: "own", name: "青岚" }] };
    h.samples.set(1, { id: 1, job: 1, q: 1, state: "done", at: now - DAY + 600, mention: true });
    h.version = 1;
    held.value = h;
    history.replaceState(null, "", `#/overview?period=${preset}`);
    ui.route = parseRoute(location.hash);
    const w = mount(OverviewPage);
    await flushPromises();
    expect(w.find("[data-test=card-answered] strong").text()).toBe(first);
    vi.setSystemTime((now + 3600) * 1000);
    h.version++;
    ui.polls++;
    triggerRef(held);
    await flushPromises();
    expect(w.find("[data-test=card-answered] strong").text()).toBe(later);
    w.unmount();
  });
});
