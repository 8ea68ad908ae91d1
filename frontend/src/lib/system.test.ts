import { describe, expect, it } from "vitest";
import { accountConfirm, channelConfirm, channelOf, networkChanges, networkForm, networkRequest, parseList } from "./system";

describe("network settings", () => {
  it("reads lists typed one a line", () => {
    const cases: [string, string[]][] = [
      ["", []],
      ["a.example.com\nb.example.com", ["a.example.com", "b.example.com"]],
      ["  a.example.com , b.example.com，a.example.com\n\n", ["a.example.com", "b.example.com"]],
      ["10.0.0.1 10.0.0.2", ["10.0.0.1", "10.0.0.2"]],
    ];
    for (const [text, want] of cases) expect(parseList(text), JSON.stringify(text)).toEqual(want);
  });

  it("round-trips the stored settings and names what a save changes", () => {
    const status = { customDomains: ["panel.example.com"], trustedProxies: ["10.0.0.1"], secureCookie: false, envDomains: ["x"] };
    const form = networkForm(status);
    expect(form).toEqual({ domains: "panel.example.com", proxies: "10.0.0.1", secureCookie: false });
    expect(networkChanges(status, form)).toEqual([]);
    expect(networkRequest({ ...form, domains: "Panel.Example.com\nnew.example.com" })).toEqual(
      { domains: ["Panel.Example.com", "new.example.com"], trustedProxies: ["10.0.0.1"], secureCookie: false });
    expect(networkChanges(status, { domains: "Panel.Example.com\nnew.example.com", proxies: "", secureCookie: true })).toEqual([
      "新增域名：new.example.com",
      "移除受信任代理：10.0.0.1",
      "登录 Cookie 仅经 HTTPS 发送",
      "注意：本服务未启用 HTTPS，直接以 HTTP 访问时浏览器将不再发送登录 Cookie",
    ]);
    expect(networkChanges({ ...status, tlsActive: true }, { ...form, secureCookie: true })).toEqual(["登录 Cookie 仅经 HTTPS 发送"]);
    // Removing the name this page is open under is called out; removing another is not.
    expect(networkChanges(status, { ...form, domains: "" }, "PANEL.example.com")).toEqual([
      "移除域名：panel.example.com", "注意：本页正通过 PANEL.example.com 打开，保存后将无法继续通过它访问"]);
    expect(networkChanges(status, { ...form, domains: "" }, "127.0.0.1")).toEqual(["移除域名：panel.example.com"]);
    expect(networkForm(null)).toEqual({ domains: "", proxies: "", secureCookie: false });
    expect(networkForm({ customDomains: "<b>", trustedProxies: [1, "10.0.0.9"] })).toEqual({ domains: "", proxies: "10.0.0.9", secureCookie: false });
  });
});

describe("confirmations", () => {
  it("say what an account change does in each mode", () => {
    expect(accountConfirm("local", "admin")).toContain("将创建管理员账号“admin”");
    expect(accountConfirm("token", "admin")).toContain("访问令牌随即失效");
    expect(accountConfirm("account", "root")).toContain("替换当前账号");
  });
  it("say which channel a switch leaves and takes", () => {
    expect(channelConfirm("stable", "preview")).toContain("从“stable”切换为“preview”");
    expect(channelConfirm(null, "stable")).toContain("从“未登记”切换为“stable”");
    expect(channelOf({ channel: "preview" })).toBe("preview");
    expect(channelOf({ channel: null })).toBe("");
    expect(channelOf("x")).toBe("");
  });
});
