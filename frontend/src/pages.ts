// The pages, each its own script loaded when first shown (or while the state
// loads, for the page an address opens): the first screen does not wait for
// the charts, the XLSX writer or pages nobody opened. A page whose script
// has arrived is drawn in the same pass as the state that shows it.
import { markRaw, shallowReactive, type Component } from "vue";

const loaders: Record<string, () => Promise<{ default: Component }>> = {
  overview: () => import("./pages/OverviewPage.vue"),
  samples: () => import("./pages/SamplesPage.vue"),
  sample: () => import("./pages/SampleDetail.vue"),
  catalogue: () => import("./pages/CataloguePage.vue"),
  connections: () => import("./pages/ConnectionsPage.vue"),
  plans: () => import("./pages/PlansPage.vue"),
  jobs: () => import("./pages/JobsPage.vue"),
  usage: () => import("./pages/UsagePage.vue"),
  export: () => import("./pages/ExportPage.vue"),
  import: () => import("./pages/ImportPage.vue"),
  watch: () => import("./pages/WatchPage.vue"),
  diagnostics: () => import("./pages/DiagnosticsPage.vue"),
  system: () => import("./pages/SystemPage.vue"),
};

export const PAGE_UNAVAILABLE = "页面无法加载，请刷新页面";

const loaded = shallowReactive<Record<string, Component>>({});

/** The component of `page` once its script has arrived (see `loadPage`). */
export function pageComponent(page: string): Component | undefined {
  return loaded[page];
}

/**
 * Starts loading the script of `page`; `failed` runs when it cannot be had
 * (the server unreachable, or updated since this page was loaded, so that
 * its scripts have other names). It is asked for again when the page is
 * next opened.
 */
export function loadPage(page: string, failed: () => void): void {
  if (!Object.hasOwn(loaders, page) || loaded[page]) return;
  loaders[page]().then((m) => {
    loaded[page] = markRaw(m.default);
  }, failed);
}
