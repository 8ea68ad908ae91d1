// Entry of the browser workspace: starts reading the state (the worker, or
// the browser's copy) before anything is drawn, then mounts the frame.
import "./boot";
import { createApp } from "vue";
import App from "./App.vue";
import { startWorkspace } from "./store";
import { showClipped } from "./lib/clipped";
import "./style.css";
import "./tables.css";

startWorkspace();
showClipped(document);
createApp(App).mount("#app");
