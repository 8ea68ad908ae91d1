// Entry of the browser workspace: mounts the frame and starts polling.
import { createApp } from "vue";
import App from "./App.vue";
import "./style.css";

createApp(App).mount("#app");
