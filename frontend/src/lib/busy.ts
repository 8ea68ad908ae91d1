// One request at a time per form: while `flag` is set a second submit does
// nothing, and a refusal reaches `onError` as the server's message.
import type { Ref } from "vue";
import { ApiError } from "./api";

export async function guarded(flag: Ref<boolean>, fn: () => Promise<void>, onError: (message: string) => void): Promise<void> {
  if (flag.value) return;
  flag.value = true;
  try {
    await fn();
  } catch (e) {
    onError(e instanceof ApiError || e instanceof Error ? e.message : String(e));
  } finally {
    flag.value = false;
  }
}
