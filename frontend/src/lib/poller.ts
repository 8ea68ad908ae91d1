// Polls GET /api/state with the cursor of the previous reply. One poll runs
// at a time; the next is scheduled when it ends: soon while the server is
// warming, slower while the tab is hidden, and after an error with the same
// pace (the error goes to `onError`, the held state stays).
import { newestIds, type CachedMeta } from "./cache";
import { addSamples, commit, emptyHeld, merge, mergeHead, type Held, type MergeKind } from "./state";
import type { Payload, StateReply } from "./types";

/** Receives a reply read as a stream; returning false stops reading it. */
export interface StreamSink {
  head(reply: StateReply): boolean;
  samples(batch: Payload[]): boolean;
}

export interface PollDeps {
  fetchState(query: { p?: number; cursor?: string; background: string }): Promise<{ status: number; body: StateReply }>;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  hidden(): boolean;
  onMerge(kind: MergeKind, held: Held): void;
  /** More samples of a partial set arrived (shown by `onMerge` only now and then). */
  onProgress?(held: Held): void;
  onError(err: unknown): void;
  /** Reads the reply as a stream (the browser's worker); `fetchState` serves where it is absent. */
  streamState?(query: { p?: number; cursor?: string; background: string }, heldProject: number | null, sink: StreamSink): Promise<void>;
  /** Reads the browser's copy of a project before the first poll. */
  restore?(project: number, onMeta: (m: CachedMeta | null) => void, onBatch: (b: Payload[]) => void): Promise<boolean>;
  /** Keeps what is held for the next load. */
  persist?(meta: CachedMeta): void;
}

/** The held state as the browser's copy keeps it. */
export function metaOf(h: Held): CachedMeta {
  return {
    project: h.project ?? 0, cursor: h.cursor, jobs: h.jobs, accounts: h.accounts, judgePending: h.judgePending,
    credentialsError: h.credentialsError, full: h.full, count: h.samples.size, first: newestIds(h.samples.values()),
  };
}

export const VISIBLE_MS = 4000;
export const HIDDEN_MS = 30000;
export const WARMING_MS = 1000;

export class Poller {
  held: Held = emptyHeld();
  /** Whether the server has answered a poll since `start` (a copy shown from the browser does not count). */
  answered = false;
  private timer: unknown = null;
  private running = false;
  private stopped = true;
  private wanted: number | undefined;
  private lastKind: MergeKind | "error" | null = null;

  constructor(private deps: PollDeps) {}

  /** Starts polling project `p` (undefined: the server's default project). */
  start(p?: number): void {
    this.wanted = p;
    this.held = emptyHeld();
    this.confirming = null;
    this.answered = false;
    this.stopped = false;
    if (this.deps.restore && p !== undefined) void this.restoreThenPoll(p);
    else this.now();
  }

  /**
   * Shows the browser's copy of project `p` at once (first rows after the
   * first small batch), then polls with its cursor, so the server answers
   * only what changed since. A copy read only in part is dropped.
   */
  private async restoreThenPoll(p: number): Promise<void> {
    this.running = true;
    const h = this.held;
    const mine = () => !this.stopped && this.held === h && this.wanted === p;
    let shown = false;
    let cursor = "";
    try {
      let usable = false;
      const whole = await this.deps.restore!(p, (meta) => {
        if (!meta || !mine() || meta.project !== p) return;
        usable = true;
        cursor = typeof meta.cursor === "string" ? meta.cursor : "";
        h.project = p;
        h.jobs = Array.isArray(meta.jobs) ? (meta.jobs as Held["jobs"]) : [];
        h.accounts = Array.isArray(meta.accounts) ? (meta.accounts as Held["accounts"]) : [];
        h.judgePending = Number(meta.judgePending) || 0;
        h.credentialsError = typeof meta.credentialsError === "string" ? meta.credentialsError : "";
        h.full = meta.full && typeof meta.full === "object" ? meta.full : {};
        h.loading = true;
        h.expected = typeof meta.count === "number" && meta.count >= 0 ? meta.count : null;
        h.expectedOfCopy = h.expected !== null;
        h.version++;
      }, (batch) => {
        if (!usable || !mine()) return;
        addSamples(h, batch);
        if (!shown) {
          shown = true;
          this.deps.onMerge("full", h);
        } else this.deps.onProgress?.(h);
      });
      if (usable && mine()) {
        if (whole) {
          // The cursor is taken only with the whole copy: it claims every sample up to it.
          // The copy may be behind the server: its figures stay marked as
          // still read until the reply to its cursor is merged (or fails).
          h.cursor = cursor;
          this.confirming = h;
        } else {
          h.samples = new Map();
          h.samplesVersion++;
          h.cursor = "";
        }
        h.version++;
        this.deps.onMerge("full", h);
      }
    } catch {
      // No copy: the first poll loads everything.
    } finally {
      this.running = false;
      if (!this.stopped) {
        this.again = false;
        void this.poll();
      }
    }
  }


  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
  }

  /** Polls at once (after an action, or when the tab becomes visible). */
  now(): void {
    if (this.stopped) return;
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
    if (this.running) {
      this.again = true;
      return;
    }
    void this.poll();
  }

  private again = false;
  /** The held state read from the copy, until the first reply to its cursor is merged or fails. */
  private confirming: Held | null = null;

  /** Delay before the next poll after a poll that ended as `kind`. */
  delay(): number {
    if (this.lastKind === "warming") return WARMING_MS;
    return this.deps.hidden() ? HIDDEN_MS : VISIBLE_MS;
  }

  /** Re-plans the pending poll, e.g. when the tab's visibility changes. */
  reschedule(): void {
    if (this.stopped || this.running) return;
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = this.deps.setTimer(() => this.now(), this.delay());
  }

  private async poll(): Promise<void> {
    this.running = true;
    const requested = this.wanted;
    try {
      const p = this.held.project ?? requested;
      const query = { p, cursor: this.held.cursor || undefined, background: "1" };
      if (this.deps.streamState) {
        await this.pollStream(query, requested);
      } else {
        const { body } = await this.deps.fetchState(query);
        if (this.stopped || requested !== this.wanted) return;
        const kind = merge(this.held, body);
        if (kind !== "warming") this.confirming = null;
        this.answered = true;
        this.lastKind = kind;
        this.deps.onMerge(kind, this.held);
      }
    } catch (e) {
      this.lastKind = "error";
      if (this.stopped || requested !== this.wanted) return;
      const h = this.held;
      if (this.confirming === h) {
        // No word from the server: what the copy holds is all there is to show.
        this.confirming = null;
        h.loading = false;
        h.expected = null;
        h.expectedOfCopy = false;
        h.version++;
        this.deps.onMerge("full", h);
      }
      this.deps.onError(e);
    } finally {
      this.running = false;
      if (!this.stopped) {
        if (this.again) {
          this.again = false;
          void this.poll();
        } else {
          this.timer = this.deps.setTimer(() => this.now(), this.delay());
        }
      }
    }
  }

  /**
   * One poll read as a stream: the head is merged when it arrives, samples
   * as they come, and the page is shown the held state after the first batch
   * and then each time the count has doubled (a full recount of 100,000
   * samples a dozen times, not once per batch). The cursor is taken last.
   */
  private async pollStream(query: { p?: number; cursor?: string; background: string }, requested: number | undefined): Promise<void> {
    const h = this.held;
    const alive = () => !this.stopped && requested === this.wanted && this.held === h;
    const before = h.cursor;
    let reply: StateReply | null = null;
    let kind: MergeKind | null = null;
    let received = 0;
    let nextShow = 1;
    try {
      await this.deps.streamState!(query, h.project, {
        head: (body) => {
          if (!alive()) return false;
          reply = body;
          kind = mergeHead(h, body);
          return true;
        },
        samples: (batch) => {
          if (!alive() || kind === null || kind === "warming") return false;
          addSamples(h, batch);
          received += batch.length;
          if (received >= nextShow) {
            nextShow = received * 2;
            this.deps.onMerge(kind, h);
          } else if (h.loading) this.deps.onProgress?.(h);
          return true;
        },
      });
    } catch (e) {
      // Show what did arrive; a replacing reply cut short left no cursor, so
      // the next poll loads everything again.
      if (kind && alive()) this.deps.onMerge(kind, h);
      throw e;
    }
    if (!alive() || reply === null || kind === null) return;
    if (kind !== "warming") {
      commit(h, reply);
      this.confirming = null;
    }
    this.answered = true;
    this.lastKind = kind;
    this.deps.onMerge(kind, h);
    // A replacing reply rewrote the copy: its metadata goes too, also under an unchanged cursor.
    const replaced = (reply as StateReply).delta !== true;
    if (kind !== "warming" && this.deps.persist && h.cursor && (h.cursor !== before || replaced)) this.deps.persist(metaOf(h));
  }
}
