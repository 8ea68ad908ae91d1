// The one workspace store: the held state from the poller (plain maps, with a
// reactive version counter), the route, the drill-down selection, the server
// health and the error toasts. Pages read it; actions go through `run`, which
// shows the server's message on failure and polls at once on success.
import { computed, reactive, shallowRef, triggerRef } from "vue";
import { action, ApiError, get } from "./lib/api";
import { Poller } from "./lib/poller";
import { forgetCopy, persist, restore, streamingAvailable, streamState } from "./lib/stateClient";
import type { Held } from "./lib/state";
import { updateProgress, type Progress } from "./lib/loading";
import { keepDaySums, keepFacts } from "./lib/metrics";
import type { Entity, Payload, Project, StateReply } from "./lib/types";

export interface Toast { id: number; text: string; kind: "error" | "ok" }

// A shared or reloaded address is outside input: only so much of it is read.
const MAX_HASH = 65536;
const MAX_QUERY_KEYS = 32;

export const held = shallowRef<Held | null>(null);

export const ui = reactive({
  route: parseRoute(location.hash),
  toasts: [] as Toast[],
  health: null as null | { status?: string; version?: string; workers?: Record<string, boolean> },
  healthError: "",
  pollError: "",
  polls: 0,
  /** samples picked by an overview figure, shown by the samples page */
  drill: null as null | { label: string; ids: number[] },
  /** how far the samples are read while the held set is partial; null once whole */
  progress: null as Progress | null,
});

export interface Route { page: string; id: number | null; query: Record<string, string> }

/** The page, the record id and the view's settings (`#/page/id?key=value&…`) of an address's hash. */
export function parseRoute(hash: string): Route {
  const m = /^#\/([a-z]+)(?:\/(\d{1,15}))?(?:\?(.*))?$/s.exec(hash.length > MAX_HASH ? "" : hash);
  const pages = ["overview", "samples", "sample", "catalogue", "connections", "plans", "jobs", "usage", "export",
    "import", "watch", "diagnostics", "system"];
  if (!m || !pages.includes(m[1])) return { page: "overview", id: null, query: {} };
  const query: Record<string, string> = {};
  for (const [k, v] of new URLSearchParams(m[3] ?? "")) {
    if (Object.keys(query).length >= MAX_QUERY_KEYS) break;
    if (!Object.hasOwn(query, k)) query[k] = v;
  }
  return { page: m[1], id: m[2] ? Number(m[2]) : null, query };
}

export function go(page: string, id?: number): void {
  location.hash = id ? `#/${page}/${id}` : `#/${page}`;
}

/** Replaces the view's settings in the address (no history entry: filtering is not navigation). */
export function setQuery(query: Record<string, string>): void {
  const { page, id } = ui.route;
  const text = new URLSearchParams(Object.entries(query).filter(([, v]) => v !== "")).toString();
  const hash = `#/${page}${id ? `/${id}` : ""}${text ? `?${text}` : ""}`;
  if (hash !== location.hash) history.replaceState(history.state, "", hash);
  ui.route = parseRoute(hash);
}

let toastSeq = 0;
export function toast(text: string, kind: "error" | "ok" = "error"): void {
  const t = { id: ++toastSeq, text, kind };
  ui.toasts.push(t);
  setTimeout(() => dismiss(t.id), kind === "error" ? 8000 : 3000);
}

export function dismiss(id: number): void {
  const i = ui.toasts.findIndex((t) => t.id === id);
  if (i >= 0) ui.toasts.splice(i, 1);
}

export function messageOf(e: unknown): string {
  return e instanceof ApiError || e instanceof Error ? e.message : String(e);
}

// Where the browser can, the state is read by a worker as a stream and kept
// in IndexedDB between loads; elsewhere (unit tests) it is fetched whole.
const streaming = streamingAvailable() ? { streamState, restore, persist } : {};

// A cold load hands over thousands of small batches: the count read so far
// is redrawn a few times a second, not once a batch.
const PROGRESS_EVERY_MS = 250;
let progressAt = 0;

export const poller = new Poller({
  ...streaming,
  fetchState: (q) => get<StateReply>("/api/state", { p: q.p, cursor: q.cursor, background: q.background }),
  setTimer: (fn, ms) => window.setTimeout(fn, ms),
  clearTimer: (h) => window.clearTimeout(h as number),
  hidden: () => document.visibilityState === "hidden",
  onMerge: (_kind, h) => {
    // The project shown last is the one whose copy the next load shows first.
    if (h.project !== null && streamingAvailable()) localStorage.setItem("zelkor.lastProject", String(h.project));
    ui.polls++;
    ui.pollError = "";
    ui.progress = updateProgress(ui.progress, h);
    progressAt = Date.now();
    if (held.value === h) triggerRef(held);
    else held.value = h;
    readAhead(h);
  },
  onProgress: (h) => {
    readWhileLoading(h);
    if (ui.progress && Date.now() - progressAt < PROGRESS_EVERY_MS) return;
    ui.progress = updateProgress(ui.progress, h);
    progressAt = Date.now();
  },
  onError: (e) => {
    // A remembered project that is gone (also one shown from the browser's
    // copy): fall back to the server's default.
    const remembered = localStorage.getItem("zelkor.project") || localStorage.getItem("zelkor.lastProject");
    if (e instanceof ApiError && e.status === 400 && remembered && !poller.answered) {
      localStorage.removeItem("zelkor.project");
      localStorage.removeItem("zelkor.lastProject");
      poller.start();
      return;
    }
    // A session that ended: the start page is the sign-in page again.
    if (e instanceof ApiError && e.status === 401) {
      forgetCopy();
      location.assign("/");
      return;
    }
    const msg = messageOf(e);
    if (msg !== ui.pollError) toast(msg);
    ui.pollError = msg;
  },
});

/** Runs action `name`; on success polls at once and returns the reply, on failure shows the server's message. */
export async function run<T = Record<string, unknown>>(name: string, request: Record<string, unknown>, done?: string): Promise<T | null> {
  try {
    const reply = await action<T>(name, request);
    if (done) toast(done, "ok");
    poller.now();
    return reply;
  } catch (e) {
    toast(messageOf(e));
    return null;
  }
}

export async function refreshHealth(): Promise<void> {
  try {
    const r = await get<{ status?: string; version?: string; workers?: Record<string, boolean> }>("/healthz");
    ui.health = r.body;
    ui.healthError = "";
  } catch (e) {
    ui.healthError = messageOf(e);
  }
}

/** The catalogue's entities of the held state, none before one is held. */
export function catalogEntities(h: Held | null | undefined): Entity[] {
  return (h?.full.catalog as { entities?: Entity[] } | undefined)?.entities ?? [];
}

// The overview reads each answer's claims and links the first time it counts
// it, and sums them per day: a year of answers takes it a second or more.
// Once a project's samples are all held both are done ahead, a few
// milliseconds at a time between other work, so the overview opens on
// answers already read and days already summed.
let readFor: Map<number, Payload> | null = null;

// While a reply is read the page's thread mostly waits for the parsers: the
// answers held so far are read then, in the order they came, so that the
// overview asked for once the last one is held finds them read.
let reading: { samples: Map<number, Payload>; values: Iterator<Payload>; seen: number; queued: boolean } | null = null;
function readWhileLoading(h: Held): void {
  if (reading?.samples !== h.samples) reading = { samples: h.samples, values: h.samples.values(), seen: 0, queued: false };
  const r = reading;
  if (r.queued) return;
  r.queued = true;
  let chunk: Payload[] = [];
  let at = 0;
  const step = () => {
    r.queued = false;
    if (reading !== r || !h.loading || held.value !== h) return;
    const entities = catalogEntities(h);
    const until = performance.now() + 8;
    while (performance.now() < until) {
      if (at >= chunk.length) {
        chunk = [];
        at = 0;
        // A live iterator of the map goes on to the samples added since; one that ended stays ended.
        while (r.seen < r.samples.size && chunk.length < 2048) {
          const v = r.values.next();
          if (v.done) break;
          r.seen++;
          chunk.push(v.value);
        }
        if (!chunk.length) return;
      }
      at = keepFacts(chunk, entities, at, until);
    }
    r.queued = true;
    setTimeout(step, 0);
  };
  setTimeout(step, 0);
}

function readAhead(h: Held): void {
  if (h.loading) return readWhileLoading(h);
  if (h.samples === readFor) return;
  const of = (readFor = h.samples);
  const samples = [...of.values()];
  const entities = catalogEntities(h);
  let at = 0;
  const step = () => {
    if (held.value !== h || h.samples !== of) return;
    const until = performance.now() + 8;
    if (at < samples.length) at = keepFacts(samples, entities, at, until);
    if (at < samples.length || !keepDaySums(samples, entities, until)) setTimeout(step, 0);
  };
  setTimeout(step, 0);
}

export function currentProject(): number | null {
  return held.value?.project ?? null;
}

/** The record of the project shown (its name, judge settings, demo flag), or null. */
export const shownProject = computed<Project | null>(() => {
  const h = held.value;
  void h?.version;
  return ((h?.full.projects as Project[] | undefined) ?? []).find((x) => x.id === h?.project) ?? null;
});

export function switchProject(p: number): void {
  held.value = null;
  ui.progress = null;
  ui.drill = null;
  localStorage.setItem("zelkor.project", String(p));
  poller.start(p);
}

export function startWorkspace(): void {
  const saved = Number(localStorage.getItem("zelkor.project") || localStorage.getItem("zelkor.lastProject"));
  poller.start(Number.isInteger(saved) && saved > 0 ? saved : undefined);
  window.addEventListener("hashchange", () => (ui.route = parseRoute(location.hash)));
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") poller.now();
    else poller.reschedule();
  });
  void refreshHealth();
  window.setInterval(() => void refreshHealth(), 30000);
}
