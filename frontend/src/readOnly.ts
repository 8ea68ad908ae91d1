// Whether the workspace shown refuses changes, known before anything is
// tried: a preview server refuses every change, and the demo project every
// change of its own (other projects, connections and settings stay open).
// Pages disable their write controls by it; the frame says why.
import { computed } from "vue";
import { held, shownProject } from "./store";

export type ReadOnly = null | "preview" | "demo";

export const readOnly = computed<ReadOnly>(() => {
  const h = held.value;
  void h?.version;
  if (!h) return null;
  if (h.offlineDemo) return "preview";
  return shownProject.value?.demo ? "demo" : null;
});

/** Changes of the project shown are refused: its write controls are disabled. */
export const projectLocked = computed(() => readOnly.value !== null);
/** Every change is refused, also of connections, settings and new projects. */
export const workspaceLocked = computed(() => readOnly.value === "preview");

/** The notice shown above every page while the workspace is read-only. */
export const READ_ONLY_NOTICE: Record<Exclude<ReadOnly, null>, string> = {
  preview: "预览模式只读：可以浏览、筛选和导出演示项目，不能保存任何修改。",
  demo: "演示项目只读：可以浏览、筛选和导出；新增与修改请在自己的项目中进行（在“目录与问题”中创建项目）。",
};
