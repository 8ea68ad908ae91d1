import { describe, expect, it } from "vitest";
import { action, ApiError, get, setFetch } from "./api";

describe("JSON interface replies", () => {
  it.each([
    ["the server's own message", 400, JSON.stringify({ error: "记录不存在或不属于当前项目" }), "记录不存在或不属于当前项目"],
    ["a reply that is not JSON", 502, "<html>bad gateway</html>", "请求失败（502）"],
    ["an error document without text", 500, JSON.stringify({ error: 5 }), "请求失败（500）"],
  ])("%s", async (_n, status, body, message) => {
    setFetch(async () => new Response(body, { status }));
    const err = await get("/api/state").catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect([err.message, err.status]).toEqual([message, status]);
  });

  it("a warming reply (202) is a reply, not an error", async () => {
    setFetch(async () => new Response(JSON.stringify({ warming: true, project: 1, pending: 70 }), { status: 202 }));
    expect(await get("/api/state")).toEqual({ status: 202, body: { warming: true, project: 1, pending: 70 } });
  });

  it("an unreachable server", async () => {
    setFetch(async () => { throw new TypeError("Failed to fetch"); });
    await expect(action("line", {})).rejects.toThrow("无法连接服务");
  });

  it("actions are posted as JSON with the workspace header; empty query values are left out", async () => {
    const seen: [string, RequestInit | undefined][] = [];
    setFetch(async (url, init) => (seen.push([url, init]), new Response("{}", { status: 200 })));
    await action("entity", { p: 1, name: "远山" });
    await get("/api/state", { p: 2, cursor: undefined, background: "1" });
    expect(seen[0][0]).toBe("/api/entity");
    expect(seen[0][1]?.method).toBe("POST");
    expect(seen[0][1]?.headers).toMatchObject({ "X-ZELKOR": "1", "Content-Type": "application/json" });
    expect(JSON.parse(String(seen[0][1]?.body))).toEqual({ p: 1, name: "远山" });
    expect(seen[1][0]).toBe("/api/state?p=2&background=1");
  });

  it.each([
    ["declared longer than the bound", { "Content-Length": "2000" }],
    ["streamed past the bound without a length", {}],
    ["decoded past the bound from a shorter length", { "Content-Length": "100", "Content-Encoding": "gzip" }],
  ])("a reply %s is refused before it is all read", async (_n, headers) => {
    let pulled = 0;
    const body = new ReadableStream<Uint8Array>({
      pull(c) {
        pulled++;
        c.enqueue(new TextEncoder().encode(" ".repeat(400)));
        if (pulled === 5) c.close();
      },
    });
    setFetch(async () => new Response(body, { status: 200, headers }));
    const err = await action("export_rows", {}, 1024).catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err.message).toBe("回复过大（超过 1 KiB）");
    expect(pulled).toBeLessThan(5);
  });

  it("a reply within the bound is read whole, split across chunks anywhere", async () => {
    const bytes = new TextEncoder().encode(JSON.stringify({ items: [{ id: 1, answer: "星河😀" }] }));
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        for (let i = 0; i < bytes.length; i += 3) c.enqueue(bytes.slice(i, i + 3));
        c.close();
      },
    });
    setFetch(async () => new Response(body, { status: 200 }));
    expect(await action("export_rows", {}, bytes.length)).toEqual({ items: [{ id: 1, answer: "星河😀" }] });
  });
});
