import { describe, expect, it } from "vitest";
import { pageOf, visibleWindow } from "./virtual";

describe("virtual window", () => {
  it.each([
    // scrollTop, viewport, row, count, margin → first, last, offset, total
    [0, 100, 10, 1000, 2, 0, 12, 0, 10000],
    [500, 100, 10, 1000, 2, 48, 62, 480, 10000],
    [99999, 100, 10, 1000, 2, 988, 1000, 9880, 10000], // past the end clamps to the last screen
    [-50, 100, 10, 5, 2, 0, 5, 0, 50],
    [0, 100, 10, 0, 2, 0, 0, 0, 0],
  ])("top %i view %i row %i of %i", (top, view, row, count, margin, first, last, offset, total) => {
    expect(visibleWindow(top, view, row, count, margin)).toEqual({ first, last, offset, total });
  });
});

describe("pages of a list", () => {
  const list = [1, 2, 3, 4, 5];
  it.each([
    // page asked → items, page shown, pages
    [0, [1, 2], 0, 3],
    [2, [5], 2, 3],
    [9, [5], 2, 3], // past the end: the last page
    [-1, [1, 2], 0, 3],
    [Number.NaN, [1, 2], 0, 3],
  ])("page %s", (asked, items, page, pages) => {
    expect(pageOf(list, asked, 2)).toEqual({ items, page, pages });
  });

  it("an empty list has one empty page", () => {
    expect(pageOf([], 3, 2)).toEqual({ items: [], page: 0, pages: 1 });
  });
});
