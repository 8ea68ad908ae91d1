// How the overview is being looked at: the period, the time unit, the figure
// the trend draws and how the breakdown splits. Plain reactive values, so the
// address of the page can carry and restore them.
import { reactive } from "vue";
import type { BreakdownKey } from "../lib/breakdown";
import type { Granularity, Preset } from "../lib/series";

export type TrendFigure = "mention" | "voice" | "positive";

export const overviewView = reactive({
  preset: "all" as Preset,
  unit: "day" as Granularity,
  figure: "mention" as TrendFigure,
  breakdown: "model" as BreakdownKey,
});
