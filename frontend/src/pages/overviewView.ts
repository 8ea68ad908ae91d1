// How the overview is being looked at: the period, the time unit, the figure
// the trend draws and how the breakdown splits. Plain reactive values, kept in
// the page's address so that a reload or a shared link shows the same view.
import { reactive } from "vue";
import { BREAKDOWNS, type BreakdownKey } from "../lib/breakdown";
import { withoutKeys } from "../lib/filters";
import { GRANULARITIES, PRESETS, type Granularity, type Preset } from "../lib/series";

export type TrendFigure = "mention" | "voice" | "positive";
export const TREND_FIGURES: [TrendFigure, string][] = [["mention", "提及率"], ["voice", "声量占比"], ["positive", "正向占比"]];

export interface OverviewView { preset: Preset; unit: Granularity; figure: TrendFigure; breakdown: BreakdownKey }

const DEFAULTS: OverviewView = { preset: "all", unit: "day", figure: "mention", breakdown: "model" };

export const overviewView = reactive<OverviewView>({ ...DEFAULTS });

// The address parameter of each setting and the values it may take: a shared
// address is outside input, and anything else in it is left for the default.
const CHOICES: { [K in keyof OverviewView]: [string, readonly (readonly [OverviewView[K], string])[]] } = {
  preset: ["period", PRESETS], unit: ["unit", GRANULARITIES], figure: ["figure", TREND_FIGURES], breakdown: ["by", BREAKDOWNS],
};
const FIELDS = Object.keys(CHOICES) as (keyof OverviewView)[];
const PARAMS = FIELDS.map((f) => CHOICES[f][0]);

/** Whether the address says anything about the view. */
export function hasView(query: Record<string, string>): boolean {
  return PARAMS.some((k) => Object.hasOwn(query, k));
}

/** The view an address asks for: each setting one of its known values, the default otherwise. */
export function viewFromQuery(query: Record<string, string>): OverviewView {
  const out = { ...DEFAULTS } as Record<keyof OverviewView, string>;
  for (const f of FIELDS) {
    const [param, options] = CHOICES[f];
    const v = query[param];
    if (typeof v === "string" && options.some(([k]) => k === v)) out[f] = v;
  }
  return out as OverviewView;
}

/** The view as address parameters; a setting at its default is left out. */
export function viewToQuery(v: OverviewView): Record<string, string> {
  const out: Record<string, string> = {};
  for (const f of FIELDS) if (v[f] !== DEFAULTS[f]) out[CHOICES[f][0]] = v[f];
  return out;
}

/** The address parameters that are not the view's. */
export function withoutView(query: Record<string, string>): Record<string, string> {
  return withoutKeys(query, PARAMS);
}
