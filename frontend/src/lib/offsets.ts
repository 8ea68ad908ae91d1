// Claim offsets from the server count Unicode code points; JavaScript strings
// index UTF-16 code units. One pass builds the code-point → code-unit table so
// every claim of a body converts in constant time.

/** UTF-16 index of every code point position 0..n (n = code-point length). */
export function codePointIndex(text: string): Uint32Array {
  const out: number[] = [];
  let i = 0;
  while (i < text.length) {
    out.push(i);
    const c = text.charCodeAt(i);
    // A lone surrogate counts as one code point, as the server's decoder does.
    const pair = c >= 0xd800 && c <= 0xdbff && i + 1 < text.length &&
      text.charCodeAt(i + 1) >= 0xdc00 && text.charCodeAt(i + 1) <= 0xdfff;
    i += pair ? 2 : 1;
  }
  out.push(text.length);
  return Uint32Array.from(out);
}

/** Code-point offset → UTF-16 offset; offsets past the end clamp to the end. */
export function toUtf16(index: Uint32Array, cp: number): number {
  if (!Number.isFinite(cp) || cp <= 0) return 0;
  const k = Math.min(Math.floor(cp), index.length - 1);
  return index[k];
}

export interface Span { start: number; end: number; claim: number }
export interface Segment { text: string; claims: number[] }

/**
 * Splits `text` into runs for display: each run lists the claims (by their
 * index in `spans`) that cover it. Spans are in code points; overlapping and
 * out-of-range spans are tolerated, empty or inverted ones dropped.
 */
export function segments(text: string, spans: Span[]): Segment[] {
  const index = codePointIndex(text);
  const cuts = new Set<number>([0, text.length]);
  const units: { start: number; end: number; claim: number }[] = [];
  for (const s of spans) {
    const a = toUtf16(index, s.start);
    const b = toUtf16(index, s.end);
    if (b <= a) continue;
    units.push({ start: a, end: b, claim: s.claim });
    cuts.add(a);
    cuts.add(b);
  }
  const points = [...cuts].sort((x, y) => x - y);
  const out: Segment[] = [];
  for (let k = 0; k + 1 < points.length; k++) {
    const a = points[k];
    const b = points[k + 1];
    const claims = units.filter((u) => u.start <= a && u.end >= b).map((u) => u.claim);
    const last = out[out.length - 1];
    if (last && claims.length === 0 && last.claims.length === 0) last.text += text.slice(a, b);
    else out.push({ text: text.slice(a, b), claims });
  }
  return out;
}
