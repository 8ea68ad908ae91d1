// The pages, each its own script loaded when first shown (or while the state
// loads, for the page an address opens): the first screen does not wait for
// the charts, the XLSX writer or pages nobody opened.
import { defineAsyncComponent } from "vue";

const loaders = {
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

const lazy = defineAsyncComponent;
export const pages = {
  OverviewPage: lazy(loaders.overview), SamplesPage: lazy(loaders.samples), SampleDetail: lazy(loaders.sample),
  CataloguePage: lazy(loaders.catalogue), ConnectionsPage: lazy(loaders.connections), PlansPage: lazy(loaders.plans),
  JobsPage: lazy(loaders.jobs), UsagePage: lazy(loaders.usage), ExportPage: lazy(loaders.export),
  ImportPage: lazy(loaders.import), WatchPage: lazy(loaders.watch), DiagnosticsPage: lazy(loaders.diagnostics),
  SystemPage: lazy(loaders.system),
};

/** Starts loading the script of `page` (a failed load is retried when the page is shown). */
export function preloadPage(page: string): void {
  if (Object.hasOwn(loaders, page)) loaders[page as keyof typeof loaders]().catch(() => {});
}
