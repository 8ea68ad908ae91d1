// The check runner of the end-to-end runs: each check prints its
// outcome and time; finish() prints the totals and gives the exit status.
// Also the screenshot helper and the filter for the console lines a check
// provokes on purpose (a refused request logs its status).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromiumMissing } from "./lib.mjs";

export class Skip extends Error {}

export function expect(cond, message) {
  if (!cond) throw new Error(message);
}

/** The --kestrow argument; exits 77 (skipped) when Chromium is missing. */
export function setup() {
  const args = process.argv.slice(2);
  const binary = args[args.indexOf("--kestrow") + 1];
  if (!binary || args.indexOf("--kestrow") < 0) {
    console.error("usage: <run>.mjs --kestrow <path to kestrow>");
    process.exit(2);
  }
  if (chromiumMissing()) {
    console.log("chromium not installed: skipped");
    process.exit(77);
  }
  const artefacts = join(process.cwd(), "artefacts");
  mkdirSync(artefacts, { recursive: true });
  return { binary, artefacts };
}

/** `onFail(name)` runs after a failed check (a screenshot of the moment, say). */
export function runner(onFail = async () => {}) {
  const results = [];
  async function check(name, fn) {
    const started = Date.now();
    try {
      const note = await fn();
      results.push("ok");
      console.log(`ok    ${name} (${Date.now() - started} ms)${note ? ` — ${note}` : ""}`);
    } catch (e) {
      const skipped = e instanceof Skip;
      results.push(skipped ? "skip" : "fail");
      console.log(skipped ? `skip  ${name}: ${e.message}` : `FAIL  ${name}: ${e && e.stack ? e.stack : e}`);
      if (!skipped) await onFail(name).catch(() => {});
    }
  }
  function finish() {
    const count = (o) => results.filter((r) => r === o).length;
    console.log(`${count("ok")} passed, ${count("fail")} failed, ${count("skip")} skipped`);
    return count("fail") ? 1 : 0;
  }
  return { check, finish };
}

/** Removes from `problems` the resource failures with one of `statuses` that a check provoked. */
export function dropRefusals(problems, statuses) {
  const expected = (p) => statuses.some((s) => p.includes(`the server responded with a status of ${s}`));
  const kept = problems.filter((p) => !expected(p));
  problems.splice(0, problems.length, ...kept);
}
