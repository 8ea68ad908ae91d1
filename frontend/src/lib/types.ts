// Shapes of the server's documents, as far as the workspace reads them.
// Payloads are hostile input: every field is optional and checked at use.

export type Payload = {
  id: number; job: number; q: number; account?: number; platform?: string; model?: string;
  round?: number; due?: number; state?: string; at?: number | null; actual?: string; known?: number | boolean;
  error?: string; channel?: string; outcome?: string; judgement?: { count?: number; method?: string; at?: number };
  mention?: boolean; rec?: boolean | null; rival?: boolean | null; cite?: boolean | null; needs?: boolean;
  ownTone?: string; negative?: boolean; brandRec?: boolean | null;
  entities?: unknown[]; links?: Link[]; position?: { firstBrand?: unknown; firstModel?: unknown; status?: string; brandOK?: unknown; brands?: unknown; displayNames?: unknown };
  question?: string; tag?: string; judgeState?: string; [k: string]: unknown;
};

export type Link = { url?: string; domain?: string; owner?: unknown; target?: boolean; title?: string; [k: string]: unknown };

export type JobRow = {
  id: number; name: string; created: number; paused: number; config?: Record<string, unknown> | null;
  billing?: { requests?: number; amount?: number; estimated?: number; unknownCharges?: number; uncertainCharges?: number; uncertainReserve?: number; charges?: { currency: string; basis: string; amount: number }[] };
  pauseReason?: string; budget?: number; [k: string]: unknown;
};

export type Account = {
  id: number; name: string; kind: string; base?: string; models?: unknown; prices?: unknown; limits?: unknown;
  key_set?: boolean; queueHint?: Record<string, unknown>; [k: string]: unknown;
};

export type Entity = {
  id: number; kind: string; side: string; name: string; parent?: number | null; line?: number | null;
  aliases?: unknown; exclusions?: unknown; [k: string]: unknown;
};

export type Question = { id: number; body: string; tag?: string; lines?: unknown; targets?: unknown; [k: string]: unknown };

export type Catalog = {
  company?: unknown; entities?: Entity[]; lines?: { id: number; name: string }[];
  sites?: unknown[]; questions?: Question[]; [k: string]: unknown;
};

export type Project = { id: number; name: string; brand?: string; demo?: number; judge?: unknown; judge_model?: unknown; directory?: number };

export type StateReply = {
  warming?: boolean; pending?: number; project?: number; cursor?: string; delta?: boolean;
  samples?: Payload[]; removed?: number[]; jobs?: JobRow[]; accounts?: Account[]; judgePending?: number;
  credentialsError?: string; projects?: Project[]; catalog?: Catalog; accessRequired?: boolean;
  serverStatus?: { authMode?: string; username?: string; [k: string]: unknown };
  /** the number of payloads in `samples` (the server's own key, in the head) */
  sampleCount?: number; [k: string]: unknown;
};
