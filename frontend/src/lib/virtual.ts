// The window of rows a virtualised list draws: only the rows in view plus a
// margin, so 100,000 samples cost as much as a screenful.
export interface Window { first: number; last: number; offset: number; total: number }

export function visibleWindow(scrollTop: number, viewport: number, rowHeight: number, count: number, margin = 8): Window {
  const total = count * rowHeight;
  if (count === 0 || rowHeight <= 0) return { first: 0, last: 0, offset: 0, total: 0 };
  const top = Math.min(Math.max(0, scrollTop), Math.max(0, total - viewport));
  const first = Math.max(0, Math.floor(top / rowHeight) - margin);
  const last = Math.min(count, Math.ceil((top + viewport) / rowHeight) + margin);
  return { first, last, offset: first * rowHeight, total };
}

/** One page of a list (pages counted from 0; a page past the end shows the last). */
export function pageOf<T>(list: readonly T[], page: number, size: number): { items: T[]; page: number; pages: number } {
  const pages = Math.max(1, Math.ceil(list.length / size));
  const p = Math.min(Math.max(0, Math.floor(page) || 0), pages - 1);
  return { items: list.slice(p * size, (p + 1) * size), page: p, pages };
}
