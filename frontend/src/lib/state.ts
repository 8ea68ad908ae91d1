// The workspace state held by the browser and its merge rules: a full reply
// replaces what is held, a delta reply replaces changed samples and jobs in
// place and drops removed samples, a warming reply changes nothing but the
// warming flag. Until a replacing reply has arrived whole (or a whole copy
// was read back) the held samples are a part only: `loading` says so, and
// `expected` is how many the set will hold when the server or the copy said.
// Sample and job maps are plain (not reactive): at 100,000 samples deep
// reactivity would cost more than the merge; `version` tells views when to
// recompute.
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
  /** Changes whenever a sample is added, replaced or removed (`version` changes with every reply, even an empty one). */
  samplesVersion: number;
  jobs: JobRow[];
  accounts: Account[];
  judgePending: number;
  credentialsError: string;
  full: Partial<Record<(typeof FULL_KEYS)[number], unknown>> & Record<string, unknown>;
  accessRequired: boolean;
  serverStatus: Record<string, unknown> | null;
  /** the server runs in preview mode: it refuses every change */
  offlineDemo: boolean;
  /** the samples held are a part of the project's only, until a replacing reply or the copy is read whole */
  loading: boolean;
  /** how many samples the set holds once read whole, when known */
  expected: number | null;
  /** `expected` is the number the browser's copy holds, which the server has yet to confirm */
  expectedOfCopy: boolean;
  version: number;
}

/**
 * A value made from the held samples and kept while they hold: a reply that
 * changes no sample (most polls) gives the kept value back, so that a year's
 * samples are not read again every few seconds. `keys` are what else the
 * value is made from, compared by identity.
 */
export function keptWhileSamplesHold<T>(): (h: Pick<Held, "samples" | "samplesVersion"> | null, keys: readonly unknown[], make: () => T) => T {
  let last: { samples: Map<number, Payload>; stamp: number; keys: readonly unknown[]; value: T } | null = null;
  return (h, keys, make) => {
    if (!h) {
      last = null;
      return make();
    }
    const l = last;
    if (l && l.samples === h.samples && l.stamp === h.samplesVersion && l.keys.length === keys.length && l.keys.every((k, i) => k === keys[i])) return l.value;
    const value = make();
    last = { samples: h.samples, stamp: h.samplesVersion, keys, value };
    return value;
  };
}

export function emptyHeld(): Held {
  return {
    project: null, cursor: "", warming: false, pending: 0, samples: new Map(), samplesVersion: 0, jobs: [], accounts: [],
    judgePending: 0, credentialsError: "", full: {}, accessRequired: false, serverStatus: null, offlineDemo: false,
    loading: true, expected: null, expectedOfCopy: false, version: 0,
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
    h.samplesVersion++;
    h.jobs = [];
    h.cursor = "";
    h.loading = true;
    h.expected = typeof reply.sampleCount === "number" && reply.sampleCount >= 0 ? reply.sampleCount : null;
    h.expectedOfCopy = false;
  }
  h.project = project;
  for (const id of reply.removed ?? []) if (h.samples.delete(id)) h.samplesVersion++;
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
  h.offlineDemo = reply.offlineDemo === true;
  const full = "projects" in reply;
  if (full) for (const k of FULL_KEYS) h.full[k] = reply[k];
  h.version++;
  return full ? "full" : "delta";
}

/** Adds or replaces samples of the reply being merged. */
export function addSamples(h: Held, samples: Iterable<Payload>): void {
  let added = false;
  for (const s of samples) {
    if (!s || typeof s.id !== "number") continue;
    h.samples.set(s.id, s);
    added = true;
  }
  if (added) h.samplesVersion++;
  h.version++;
}

/** Ends a merge: the reply's cursor is now the held one, and its samples are all held. */
export function commit(h: Held, reply: StateReply): void {
  h.cursor = typeof reply.cursor === "string" ? reply.cursor : "";
  h.loading = false;
  h.expected = null;
  h.expectedOfCopy = false;
  h.version++;
}
