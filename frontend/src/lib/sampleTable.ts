// The samples table's columns: what each shows of a payload and the key it
// sorts by. Sorting runs over keys read once per row (at 100,000 rows the
// comparator runs millions of times); ties keep the newest-first order.
import { linkDomain, ownToneWord } from "./metrics";
import { sampleTime, type Names } from "./filters";
import { channelLabel, outcomeLabel, stateLabel } from "./format";
import type { Payload } from "./types";

export type Column = "id" | "time" | "job" | "question" | "channel" | "model" | "state" | "outcome" | "mention" | "first"
  | "tone" | "domains";

export interface TableContext { names: Names; jobs: ReadonlyMap<number, string> }

/** Own-brand mention as the payload states it; an own model named without the brand is told apart. */
export function mentionLabel(s: Payload): string {
  if (s.state !== "done") return "";
  if (s.mention === true) return "是";
  return s.modelMention === true ? "仅型号" : "否";
}

/** The name behind a position view key: "e:<id>" a catalogue entity, "x:<name>" a name outside the catalogue. */
function keyName(key: unknown, shown: Record<string, unknown>, names: Names): string {
  if (typeof key !== "string" || !key) return "";
  if (typeof shown[key] === "string") return shown[key] as string;
  if (key.startsWith("e:")) return names.get(Number(key.slice(2))) ?? key.slice(2);
  return key.startsWith("x:") ? key.slice(2) : key;
}

/** The explicit first choice of the answer: its brand, and its model when one was chosen. */
export function firstChoice(s: Payload, names: Names): string {
  const p = s.position;
  if (!p || typeof p !== "object") return "";
  const raw = (p as { displayNames?: unknown }).displayNames;
  const shown = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  const brand = keyName(p.firstBrand, shown, names);
  const model = keyName(p.firstModel, shown, names);
  return brand && model && model !== brand ? `${brand} · ${model}` : brand || model;
}

/** The distinct domains the answer cites among the project's pages, in citation order. */
export function citedDomains(s: Payload): string {
  const seen = new Set<string>();
  for (const l of Array.isArray(s.links) ? s.links : []) if (l && typeof l === "object") seen.add(linkDomain(l));
  seen.delete("");
  return [...seen].join("、");
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** Columns in display order: label and the cell text (the sort key of text columns). */
export const COLUMNS: { key: Column; label: string; cell: (s: Payload, c: TableContext) => string }[] = [
  { key: "id", label: "#", cell: (s) => String(s.id) },
  { key: "time", label: "时间", cell: () => "" },
  { key: "job", label: "任务", cell: (s, c) => c.jobs.get(s.job) ?? String(s.job) },
  { key: "question", label: "问题", cell: (s) => text(s.question) },
  { key: "channel", label: "渠道", cell: (s) => channelLabel(s.channel) },
  { key: "model", label: "模型", cell: (s) => text(s.model) },
  { key: "state", label: "状态", cell: (s) => stateLabel(s.state) },
  { key: "outcome", label: "回答类型", cell: (s) => outcomeLabel(s.outcome) },
  { key: "mention", label: "本方提及", cell: (s) => mentionLabel(s) },
  { key: "first", label: "首选", cell: (s, c) => firstChoice(s, c.names) },
  { key: "tone", label: "本方倾向", cell: ownToneWord },
  { key: "domains", label: "引用域名", cell: (s) => citedDomains(s) },
];

export const isColumn = (v: unknown): v is Column => COLUMNS.some((c) => c.key === v);

const collator = new Intl.Collator("zh-CN", { numeric: true });

/**
 * `rows` (newest first) ordered by `column`, ascending or descending. Empty
 * cells go last either way; numbers compare as numbers, texts in Chinese
 * collation order (each distinct text ranked once, then compared as ranks).
 */
export function sortRows(rows: Payload[], column: Column, descending: boolean, c: TableContext): Payload[] {
  if (column === "time" && descending) return rows;
  const n = rows.length;
  const keys = new Float64Array(n);
  const empty = new Uint8Array(n);
  if (column === "id" || column === "time") {
    for (let i = 0; i < n; i++) {
      const v = column === "id" ? rows[i].id : sampleTime(rows[i]);
      if (v === null) empty[i] = 1;
      else keys[i] = v;
    }
  } else {
    const cell = COLUMNS.find((x) => x.key === column)!.cell;
    const texts = rows.map((s) => cell(s, c));
    const rank = new Map([...new Set(texts)].sort(collator.compare).map((t, i) => [t, i]));
    for (let i = 0; i < n; i++) {
      if (!texts[i]) empty[i] = 1;
      keys[i] = rank.get(texts[i])!;
    }
  }
  const sign = descending ? -1 : 1;
  const order = new Uint32Array(n);
  for (let i = 0; i < n; i++) order[i] = i;
  order.sort((a, b) => empty[a] - empty[b] || sign * (keys[a] - keys[b]) || a - b);
  const out = new Array<Payload>(n);
  for (let i = 0; i < n; i++) out[i] = rows[order[i]];
  return out;
}
