/// <reference types="vite/client" />
declare module "*.vue" {
  import type { DefineComponent } from "vue";
  const component: DefineComponent<object, object, unknown>;
  export default component;
}
// The XLSX writer's generator (vite.config.ts points the name at the package's module).
declare module "write-excel-file/generate" {
  export function generateXlsxFileSync(
    data: unknown[][], sheetOptions: { sheet?: string }, options: undefined, files: (c: unknown) => Promise<Uint8Array>,
  ): Promise<Blob>;
}
