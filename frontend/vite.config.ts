// Builds the workspace into the server's web root (../web). The icons and the
// manifest live there as sources, so the output folder is never emptied here;
// scripts/web.sh removes the previous build's index.html and assets first.
import { defineConfig } from "vite";
import vue from "@vitejs/plugin-vue";
import { fileURLToPath } from "node:url";

export default defineConfig({
  // Absolute paths (/mark.svg and the icons) are files of the web root, not modules.
  plugins: [vue({ template: { transformAssetUrls: { includeAbsolute: false } } })],
  publicDir: false,
  resolve: {
    alias: {
      // The XLSX writer's generator with a synchronous ZIP step (its public entries may start a blob worker).
      "write-excel-file/generate": fileURLToPath(
        new URL("./node_modules/write-excel-file/modules/export/writeXlsxFileUniversal.js", import.meta.url)),
    },
  },
  build: {
    outDir: "../web",
    emptyOutDir: false,
    assetsDir: "assets",
    // No inline module preload polyfill: the page's policy allows scripts from 'self' only.
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 1500,
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts"],
  },
});
