// The browser side of the JSON interface: read routes by GET, actions by POST
// with the workspace's request header. Failures carry the server's own message
// (its {"error": text} document) so pages can show it unchanged.

export class ApiError extends Error {
  constructor(message: string, readonly status: number) {
    super(message);
  }
}

export type Fetch = (input: string, init?: RequestInit) => Promise<Response>;

let fetcher: Fetch = (input, init) => fetch(input, init);

/** Replaces the transport (tests). */
export function setFetch(f: Fetch): void {
  fetcher = f;
}

/** The body of a reply read as `text`; raises the server's message for a failure status. */
export function bodyOf(status: number, text: string): unknown {
  let body: unknown = null;
  try {
    body = text ? JSON.parse(text) : null;
  } catch {
    body = null;
  }
  if ((status < 200 || status > 299) && status !== 202) {
    const msg = body && typeof body === "object" && typeof (body as { error?: unknown }).error === "string"
      ? (body as { error: string }).error
      : `请求失败（${status}）`;
    throw new ApiError(msg, status);
  }
  return body;
}

async function decode(r: Response, maxBytes?: number): Promise<unknown> {
  return bodyOf(r.status, maxBytes === undefined ? await r.text() : await boundedText(r, maxBytes));
}

/** The body of `r` as text, refused once it passes `max` bytes (nothing past it is read). */
async function boundedText(r: Response, max: number): Promise<string> {
  const declared = Number(r.headers.get("Content-Length") ?? NaN);
  if (declared > max) throw tooLarge(r, max);
  // A length the browser holds the body to, unless the body is decoded to more.
  if (!r.body || (declared <= max && !r.headers.get("Content-Encoding"))) return r.text();
  const reader = r.body.getReader();
  const parts: Uint8Array[] = [];
  let n = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    n += value.length;
    if (n > max) {
      void reader.cancel().catch(() => undefined);
      throw tooLarge(r, max);
    }
    parts.push(value);
  }
  const all = new Uint8Array(n);
  n = 0;
  for (const p of parts) {
    all.set(p, n);
    n += p.length;
  }
  return new TextDecoder().decode(all);
}

const tooLarge = (r: Response, max: number) => new ApiError(`回复过大（超过 ${Math.ceil(max / 1024)} KiB）`, r.status);

/** The address of a read route with its query (empty values left out). */
export function routeUrl(path: string, query: Record<string, string | number | undefined> = {}): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(query)) if (v !== undefined && v !== "") q.set(k, String(v));
  return q.toString() ? `${path}?${q}` : path;
}

export interface Reply<T> { status: number; body: T }

export async function get<T>(path: string, query: Record<string, string | number | undefined> = {}): Promise<Reply<T>> {
  const url = routeUrl(path, query);
  let r: Response;
  try {
    r = await fetcher(url, { credentials: "same-origin", headers: { Accept: "application/json" } });
  } catch {
    throw new ApiError("无法连接服务", 0);
  }
  return { status: r.status, body: (await decode(r)) as T };
}

/**
 * Runs action `name` with `request`; resolves with its reply object. With
 * `maxBytes` a longer reply is refused before it is all read.
 */
export async function action<T = Record<string, unknown>>(name: string, request: Record<string, unknown>, maxBytes?: number): Promise<T> {
  let r: Response;
  try {
    r = await fetcher(`/api/${encodeURIComponent(name)}`, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json", "X-ZELKOR": "1" },
      body: JSON.stringify(request),
    });
  } catch {
    throw new ApiError("无法连接服务", 0);
  }
  return (await decode(r, maxBytes)) as T;
}

export async function signOut(): Promise<void> {
  await fetcher("/session/logout", { method: "POST", credentials: "same-origin" });
}

/** A fresh one-time token for a request that must not take effect twice. */
export function newToken(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}
