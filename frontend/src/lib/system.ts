// System settings as the workspace edits them: address lists typed one a
// line, the network request, and the confirmation texts of the changes that
// replace something (release channel, installer upgrade, account mode) so the
// user sees what will change before it does.

/** Items of a list typed one a line (commas and blanks also separate), duplicates dropped. */
export function parseList(text: string): string[] {
  const out: string[] = [];
  for (const item of text.split(/[\s,，]+/)) if (item && !out.includes(item)) out.push(item);
  return out;
}

const textList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export interface NetworkForm { domains: string; proxies: string; secureCookie: boolean }

/** The form of the stored settings (the state's serverStatus). */
export function networkForm(status: Record<string, unknown> | null): NetworkForm {
  return {
    domains: textList(status?.customDomains).join("\n"),
    proxies: textList(status?.trustedProxies).join("\n"),
    secureCookie: status?.secureCookie === true,
  };
}

export function networkRequest(f: NetworkForm): Record<string, unknown> {
  return { domains: parseList(f.domains), trustedProxies: parseList(f.proxies), secureCookie: f.secureCookie };
}

/**
 * What saving the network form changes, one line per change; empty when
 * nothing does. `host` is the name the page is open under: removing it, or
 * making the cookie HTTPS-only on a plain HTTP page, cuts this page off, and
 * the text says so.
 */
export function networkChanges(status: Record<string, unknown> | null, f: NetworkForm, host = ""): string[] {
  const out: string[] = [];
  const after = parseList(f.domains).map((d) => d.toLowerCase());
  const diff = (label: string, before: string[], next: string[]) => {
    const added = next.filter((x) => !before.includes(x));
    const removed = before.filter((x) => !next.includes(x));
    if (added.length) out.push(`新增${label}：${added.join("、")}`);
    if (removed.length) out.push(`移除${label}：${removed.join("、")}`);
  };
  const before = textList(status?.customDomains);
  diff("域名", before, after);
  diff("受信任代理", textList(status?.trustedProxies), parseList(f.proxies));
  if (host && before.includes(host.toLowerCase()) && !after.includes(host.toLowerCase()))
    out.push(`注意：本页正通过 ${host} 打开，保存后将无法继续通过它访问`);
  const secure = status?.secureCookie === true;
  if (secure !== f.secureCookie) {
    out.push(f.secureCookie ? "登录 Cookie 仅经 HTTPS 发送" : "登录 Cookie 不再限定 HTTPS");
    if (f.secureCookie && status?.tlsActive !== true)
      out.push("注意：本服务未启用 HTTPS，直接以 HTTP 访问时浏览器将不再发送登录 Cookie");
  }
  return out;
}

/** The confirmation of an account change, by the current sign-in mode. */
export function accountConfirm(mode: string, username: string): string {
  const who = `管理员账号“${username}”`;
  if (mode === "account") return `将以新的用户名和密码替换当前账号（${who}），其他已登录的会话需重新登录。继续？`;
  if (mode === "token") return `将切换为账号登录：访问令牌随即失效，此后使用${who}和密码登录。继续？`;
  return `将创建${who}：从其他设备访问时需用户名和密码登录。继续？`;
}

/** The confirmation of a release channel switch. */
export function channelConfirm(current: unknown, target: string): string {
  const from = typeof current === "string" && current ? current : "未登记";
  return `将更新渠道从“${from}”切换为“${target}”：此后检查与准备更新都从新渠道读取，当前运行的版本不变。继续？`;
}

/** The hub channel ("stable" or "preview") of the release status, or "" when none is registered. */
export function channelOf(release: unknown): string {
  const ch = release && typeof release === "object" ? (release as Record<string, unknown>).channel : null;
  return ch === "stable" || ch === "preview" ? ch : "";
}
