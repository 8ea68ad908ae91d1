// The workspace state held by the browser and its merge rules: a full reply
// replaces what is held, a delta reply replaces changed samples and jobs in
// place and drops removed samples, a warming reply changes nothing but the
// warming flag. Sample and job maps are plain (not reactive): at 100,000
// samples deep reactivity would cost more than the merge; `version` tells
// views when to recompute.
import type { Account, JobRow, Payload, StateReply } from "./types";

/** Keys of the full form that are not part of the delta form. */
export const FULL_KEYS = [
  "contentChanges", "telemetry", "release", "probes", "catalogHistory", "editions", "schedules", "version",
  "projects", "catalog", "sites", "visits", "events", "articles", "rule", "eventSamples", "modelCatalog",
  "channelNames",
] as const;

export interface Held {
  project: number | null;
  cursor: string;
  warming: boolean;
  pending: number;
  samples: Map<number, Payload>;
  jobs: JobRow[];
  accounts: Account[];
  judgePending: number;
  credentialsError: string;
  full: Partial<Record<(typeof FULL_KEYS)[number], unknown>> & Record<string, unknown>;
  accessRequired: boolean;
  serverStatus: Record<string, unknown> | null;
  version: number;
}

export function emptyHeld(): Held {
  return {
    project: null, cursor: "", warming: false, pending: 0, samples: new Map(), jobs: [], accounts: [],
    judgePending: 0, credentialsError: "", full: {}, accessRequired: false, serverStatus: null, version: 0,
  };
}

function jobOrder(a: JobRow, b: JobRow): number {
  return (b.created ?? 0) - (a.created ?? 0) || b.id - a.id;
}

export type MergeKind = "warming" | "delta" | "full";

/**
 * Merges one reply of GET /api/state into `h`. A reply for another project
 * than the one held, or one with `delta` false, replaces the samples and jobs
 * instead of merging them.
 */
export function merge(h: Held, reply: StateReply): MergeKind {
  const before = h.version;
  const kind = mergeHead(h, reply);
  if (kind === "warming") return kind;
  addSamples(h, reply.samples ?? []);
  commit(h, reply);
  h.version = before + 1;
  return kind;
}

/**
 * The first step of a merge, for a reply read as a stream: everything but
 * the samples and the cursor (the reply's samples follow through
 * `addSamples`; `commit` takes the cursor once the last has arrived, so a
 * reply cut short never leaves a cursor that claims samples never received).
 * A replacing reply clears the held cursor at once.
 */
export function mergeHead(h: Held, reply: StateReply): MergeKind {
  if (reply.warming) {
    h.warming = true;
    h.pending = Number(reply.pending) || 0;
    return "warming";
  }
  h.warming = false;
  h.pending = 0;
  const project = typeof reply.project === "number" ? reply.project : null;
  const incremental = reply.delta === true && project === h.project;
  if (!incremental) {
    h.samples = new Map();
    h.jobs = [];
    h.cursor = "";
  }
  h.project = project;
  for (const id of reply.removed ?? []) h.samples.delete(id);
  if (incremental) {
    const changed = new Map((reply.jobs ?? []).map((j) => [j.id, j]));
    if (changed.size) {
      const kept = h.jobs.filter((j) => !changed.has(j.id));
      h.jobs = [...kept, ...changed.values()].sort(jobOrder);
    }
  } else {
    h.jobs = [...(reply.jobs ?? [])].sort(jobOrder);
  }
  if (Array.isArray(reply.accounts)) h.accounts = reply.accounts;
  h.judgePending = Number(reply.judgePending) || 0;
  h.credentialsError = typeof reply.credentialsError === "string" ? reply.credentialsError : "";
  if (typeof reply.accessRequired === "boolean") h.accessRequired = reply.accessRequired;
  if (reply.serverStatus && typeof reply.serverStatus === "object") h.serverStatus = reply.serverStatus;
  const full = "projects" in reply;
  if (full) for (const k of FULL_KEYS) h.full[k] = reply[k];
  h.version++;
  return full ? "full" : "delta";
}

/** Adds or replaces samples of the reply being merged. */
export function addSamples(h: Held, samples: Iterable<Payload>): void {
  for (const s of samples) if (s && typeof s.id === "number") h.samples.set(s.id, shareParts(s));
  h.version++;
}

// Payloads repeat most of their values: the same question, model and tone
// texts, the same per-brand figures, the same cited sites. Each payload
// arrives as its own copy (parsed, or cloned from the worker), so equal
// values are replaced by one shared instance as they are added; at 100,000
// samples this is most of the page's memory. Shared values are read, never
// written. The tables are bounded: past their size a value is kept as it came.
const SHORT_TEXT = 200;
const SMALL_VALUE = 400;
const LONG_LIST = 4;
const MAX_TEXTS = 200_000;
const MAX_VALUES = 100_000;
const texts = new Map<string, string>();
const values = new Map<string, unknown>();

function shareText(t: string): string {
  if (t.length > SHORT_TEXT) return t;
  const known = texts.get(t);
  if (known !== undefined) return known;
  if (texts.size < MAX_TEXTS) texts.set(t, t);
  return t;
}

function share(v: unknown): unknown {
  if (typeof v === "string") return shareText(v);
  if (v === null || typeof v !== "object") return v;
  // A longer list (the links, the claims) is seldom repeated whole: only its
  // items are looked up.
  if (Array.isArray(v) && v.length > LONG_LIST) {
    shareChildren(v);
    return v;
  }
  const text = JSON.stringify(v);
  if (text.length <= SMALL_VALUE) {
    const known = values.get(text);
    if (known !== undefined) return known;
  }
  shareChildren(v as Record<string, unknown>);
  if (text.length <= SMALL_VALUE && values.size < MAX_VALUES) values.set(text, v);
  return v;
}

function shareChildren(v: Record<string, unknown> | unknown[]): void {
  if (Array.isArray(v)) for (let i = 0; i < v.length; i++) v[i] = share(v[i]);
  else for (const k in v) v[k] = share(v[k]);
}

/** `s` with its values shared with the payloads already held (changed in place). */
export function shareParts(s: Payload): Payload {
  for (const k in s) if (k !== "id") s[k] = share(s[k]);
  return s;
}

/** Ends a merge: the reply's cursor is now the held one. */
export function commit(h: Held, reply: StateReply): void {
  h.cursor = typeof reply.cursor === "string" ? reply.cursor : "";
  h.version++;
}
