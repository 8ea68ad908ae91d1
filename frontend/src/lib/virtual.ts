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
