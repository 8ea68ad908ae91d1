// Polls GET /api/state with the cursor of the previous reply. One poll runs
// at a time; the next is scheduled when it ends: soon while the server is
// warming, slower while the tab is hidden, and after an error with the same
// pace (the error goes to `onError`, the held state stays).
import { emptyHeld, merge, type Held, type MergeKind } from "./state";
import type { StateReply } from "./types";

export interface PollDeps {
  fetchState(query: { p?: number; cursor?: string; background: string }): Promise<{ status: number; body: StateReply }>;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  hidden(): boolean;
  onMerge(kind: MergeKind, held: Held): void;
  onError(err: unknown): void;
}

export const VISIBLE_MS = 4000;
export const HIDDEN_MS = 30000;
export const WARMING_MS = 1000;

export class Poller {
  held: Held = emptyHeld();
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
    this.stopped = false;
    this.now();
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
      const { body } = await this.deps.fetchState({
        p, cursor: this.held.cursor || undefined, background: "1",
      });
      if (this.stopped || requested !== this.wanted) return;
      const kind = merge(this.held, body);
      this.lastKind = kind;
      this.deps.onMerge(kind, this.held);
    } catch (e) {
      this.lastKind = "error";
      if (!this.stopped && requested === this.wanted) this.deps.onError(e);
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
}
