// Reading the catalogue as the state document carries it: lists that arrive
// as stored JSON text (aliases, a question's product lines and target
// objects) or already decoded, and the changes between the before and after
// records of one catalogue history row.

function decoded(v: unknown): unknown {
  if (typeof v !== "string") return v;
  try {
    return JSON.parse(v);
  } catch {
    return null;
  }
}

/** The texts of a list given as JSON text or as a list; anything else is empty. */
export function textList(v: unknown): string[] {
  const d = decoded(v);
  return Array.isArray(d) ? d.filter((x): x is string => typeof x === "string") : [];
}

/** The integer ids of a list given as JSON text or as a list; anything else is empty. */
export function idList(v: unknown): number[] {
  const d = decoded(v);
  return Array.isArray(d) ? d.filter((x): x is number => typeof x === "number" && Number.isInteger(x)) : [];
}

/** Fields of an entity record that an edit can change, with their labels, in display order. */
export const ENTITY_FIELDS = [
  ["name", "名称"], ["line", "产品线"], ["aliases", "别名"], ["exclusions", "排除短语"],
  ["series", "系列"], ["url", "产品页"], ["availability", "状态"], ["kind", "类型"], ["side", "本方/竞品"],
  ["parent", "所属品牌"], ["active", "启用"],
] as const;

export interface FieldChange { field: string; label: string; before: string; after: string }

/**
 * The fields that differ between two entity records of the history (compact
 * JSON texts), each shown as text: lists joined, a product line or brand by
 * its name through `nameOf`. A record that does not parse counts as empty.
 */
export function entityChanges(before: unknown, after: unknown, nameOf: (field: string, v: unknown) => string = (_f, v) => String(v)): FieldChange[] {
  const a = decoded(before);
  const b = decoded(after);
  const ra = (a && typeof a === "object" && !Array.isArray(a) ? a : {}) as Record<string, unknown>;
  const rb = (b && typeof b === "object" && !Array.isArray(b) ? b : {}) as Record<string, unknown>;
  const show = (field: string, v: unknown): string => {
    if (v === null || v === undefined || v === "") return "";
    if (field === "aliases" || field === "exclusions") return textList(v).join("、");
    if (field === "line" || field === "parent") return nameOf(field, v);
    return typeof v === "object" ? JSON.stringify(v) : String(v);
  };
  const out: FieldChange[] = [];
  for (const [field, label] of ENTITY_FIELDS) {
    const x = show(field, ra[field]);
    const y = show(field, rb[field]);
    if (x !== y) out.push({ field, label, before: x, after: y });
  }
  return out;
}
