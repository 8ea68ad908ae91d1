// One guard for long or repeatable operations: while the operation under a
// key runs, starting it again does nothing, and `busy.has(key)` lets the page
// disable its button and show that it is working.
import { reactive } from "vue";

export function busyGuard() {
  const running = reactive(new Set<string>());
  /** Runs `fn` unless the operation `key` is already running; resolves with its result, or undefined when skipped. */
  async function once<T>(key: string, fn: () => Promise<T>): Promise<T | undefined> {
    if (running.has(key)) return undefined;
    running.add(key);
    try {
      return await fn();
    } finally {
      running.delete(key);
    }
  }
  return { has: (key: string) => running.has(key), once };
}
