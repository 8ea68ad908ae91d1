// Imported first by the entry: the state worker starts loading while the
// rest of the page's script is still being evaluated.
import { startWorker } from "./lib/stateClient";

startWorker();
