// End-to-end run of the system page: network settings (a new domain is
// allowed at once), the backup downloaded through its ticket and read back,
// telemetry consent, refused update operations showing the server's message
// after a confirmation that names the change, and an administrator account
// created from the page, then signed out and signed in again in account mode.
// Its own server and data directory; screenshots go to frontend/artefacts/.
import http from "node:http";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { settled, startSession } from "./lib.mjs";
import { dropRefusals, expect, runner, setup } from "./checks.mjs";

const { binary, artefacts } = setup();
let failures = 0;
const { check, finish } = runner(async () => shot(`failed-system-${++failures}`));

const session = await startSession(binary);
const { server, page, problems } = session;
const shot = (name) => page.screenshot({ path: join(artefacts, `${name}.png`), fullPage: true });
const goto = (route) => page.evaluate((r) => (location.hash = r), route);
const textOf = (sel) => page.$eval(sel, (e) => e.textContent ?? "");
// Confirmations are answered by the check that expects them; each one's text is kept.
const dialogs = [];
let answer = true;
page.on("dialog", (d) => {
  dialogs.push(d.message());
  void (answer ? d.accept() : d.dismiss());
});
const toastWith = (text) => page.locator("[data-test=toast]", { hasText: text }).first().waitFor({ timeout: 10000 });

/** GET `path` of the server under another Host header; resolves with the status. */
function statusUnder(host, path) {
  const { port } = new URL(server.url);
  return new Promise((resolve, reject) => {
    http.get({ host: "127.0.0.1", port, path, headers: { Host: host } }, (r) => {
      r.resume();
      resolve(r.statusCode);
    }).on("error", reject);
  });
}

try {
  await check("the system page loads without console error", async () => {
    await page.goto(`${server.url}/#/system`);
    await page.waitForSelector("[data-test=page-system]", { timeout: 15000 });
    await settled(page);
    await shot("page-system");
    expect((await textOf("[data-test=auth-mode]")).includes("本机使用"), "not in local mode");
    expect(problems.length === 0, problems.join("\n"));
  });

  await check("a domain added in the network settings is allowed at once, after a confirmation naming it", async () => {
    expect((await statusUnder("panel.example.com", "/healthz")) === 403, "the domain is allowed before it is added");
    answer = false;
    await page.fill("[data-test=network-domains]", "Panel.Example.com");
    const asked = dialogs.length;
    await page.click("[data-test=network-form] button[type=submit]");
    for (const end = Date.now() + 15000; dialogs.length === asked && Date.now() < end; ) await page.waitForTimeout(50);
    expect(dialogs.at(-1)?.includes("新增域名：panel.example.com"), `confirmation ${JSON.stringify(dialogs.at(-1))}`);
    expect((await statusUnder("panel.example.com", "/healthz")) === 403, "a dismissed confirmation saved the settings");
    answer = true;
    await page.click("[data-test=network-form] button[type=submit]");
    await toastWith("已保存网络设置");
    expect((await statusUnder("panel.example.com", "/healthz")) === 200, "the new domain is not allowed");
    await page.waitForFunction(() => document.querySelector("[data-test=network-domains]")?.value === "panel.example.com", null, { timeout: 10000 });
  });

  await check("the backup downloads through its ticket as a database file", async () => {
    const [download] = await Promise.all([page.waitForEvent("download", { timeout: 15000 }), page.click("[data-test=backup]")]);
    expect(await page.isDisabled("[data-test=backup]"), "the backup button stays usable while a download starts");
    const path = join(server.dir, "backup.sqlite3");
    await download.saveAs(path);
    const head = readFileSync(path).subarray(0, 16).toString("latin1");
    expect(head === "SQLite format 3\0", `not a database: ${JSON.stringify(head)}`);
    expect(download.suggestedFilename() === "zelkor-monitor-backup.sqlite3", download.suggestedFilename());
    return `${readFileSync(path).length} bytes`;
  });

  await check("telemetry consent is shown as saved", async () => {
    await page.getByRole("button", { name: "参与匿名统计" }).click();
    await page.waitForFunction(() => document.querySelector("[data-test=telemetry]")?.textContent?.includes("已开启"), null, { timeout: 10000 });
    await page.getByRole("button", { name: "不参与" }).click();
    await page.waitForFunction(() => document.querySelector("[data-test=telemetry]")?.textContent?.includes("未开启"), null, { timeout: 10000 });
  });

  await check("update operations without a registered channel show the server's message as it comes", async () => {
    await page.click("[data-test=check-update]");
    await toastWith("尚未登记 ZELKOR 更新渠道与发行公钥");
    await page.selectOption("select >> nth=1", "preview");
    await page.getByRole("button", { name: "切换渠道" }).click();
    await toastWith("请先登记官网发行渠道和独立核实的公钥");
    expect(dialogs.at(-1)?.includes("切换为“preview”"), `confirmation ${JSON.stringify(dialogs.at(-1))}`);
    dropRefusals(problems, [400]);
    await shot("page-system-refusals");
  });

  await check("an administrator account made on the page signs in again after signing out", async () => {
    const password = "correct horse battery";
    await page.fill("[data-test=account-username]", "admin");
    await page.fill("[data-test=account-password]", password);
    await page.fill("[data-test=account-repeat]", password);
    await page.click("[data-test=account-form] button[type=submit]");
    await page.waitForFunction(() => document.querySelector("[data-test=auth-mode]")?.textContent?.includes("账号登录（admin）"), null, { timeout: 10000 });
    expect(dialogs.at(-1)?.includes("将创建管理员账号“admin”"), `confirmation ${JSON.stringify(dialogs.at(-1))}`);
    expect((await page.inputValue("[data-test=account-password]")) === "", "the password stays in the page");
    await page.getByRole("button", { name: "退出登录" }).click();
    await page.waitForSelector("input[name=password]", { timeout: 10000 });
    await shot("sign-in-account");
    await page.fill("input[name=username]", "admin");
    await page.fill("input[name=password]", password);
    await Promise.all([page.waitForNavigation(), page.click("form button[type=submit], form input[type=submit]")]);
    await page.waitForSelector("[data-test=page-overview], [data-test=page-system]", { timeout: 15000 });
    await page.waitForFunction(() => document.querySelector("[data-test=user]")?.textContent === "admin", null, { timeout: 10000 });
    // The sign-in page answers 401 until the form is sent.
    dropRefusals(problems, [401]);
  });

  await check("no console error or policy violation during the run", async () => {
    expect(problems.length === 0, problems.join("\n"));
  });
} finally {
  await session.stop();
}
process.exit(finish());
