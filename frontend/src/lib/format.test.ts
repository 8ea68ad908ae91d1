import { describe, expect, it } from "vitest";
import { channelLabel, errorText, judgeLabel, projectHint, queueHintText, settingLabel, ticketStateLabel, undecidedLabel } from "./format";

describe("raw values in the UI's words", () => {
  it.each([
    ["[Errno -2] Name or service not known", "无法解析服务地址"],
    ["[Errno 111] Connection refused", "连接被拒绝"],
    ["read timed out after 60 s", "请求超时"],
    ["[Errno 5] 其他原因", "其他原因"],
    ["服务返回 429", "服务返回 429"],
    [null, ""],
  ])("error %j reads %j", (raw, words) => {
    expect(errorText(raw)).toBe(words);
  });

  it.each([
    [judgeLabel, "done", "已判定"], [judgeLabel, "queued", "待判定"], [judgeLabel, "claimed", "待判定"], [judgeLabel, "sent", "判定中"],
    [judgeLabel, "uncertain", "结果未知"], [judgeLabel, "failed", "判定失败"], [judgeLabel, undefined, "未判定"], [judgeLabel, "新状态", "新状态"],
    [undecidedLabel, "queued", "待判定"], [undecidedLabel, "sent", "判定中"], [undecidedLabel, "uncertain", "结果未知"],
    [undecidedLabel, "done", "未判定"], [undecidedLabel, "failed", "未判定"], [undecidedLabel, null, "未判定"], [undecidedLabel, "constructor", "未判定"],
    [channelLabel, "api", "接口"], [channelLabel, "web", "网页"], [channelLabel, "其他", "其他"],
    [settingLabel, "off", "关闭"], [settingLabel, "default", "默认"], [settingLabel, "未知", "未知"], [settingLabel, "", "—"],
  ])("%o(%j) is %j", (label, raw, words) => {
    expect(label(raw)).toBe(words);
  });

  it.each([
    // kind as the server stores it, state, the words: a judge call without outcome reads as the page's judge state says it
    ["模型判定", "uncertain", "结果未知"], ["采样", "uncertain", "结果不确定"], ["连接测试", "uncertain", "结果不确定"],
    ["模型判定", "done", "已完成"], ["模型判定", "failed", "失败"],
  ])("a %s cost ticket %s reads %j", (kind, state, words) => {
    expect(ticketStateLabel(kind, state)).toBe(words);
  });

  it("a queue hint is words, never its JSON", () => {
    expect(queueHintText({ job: 7, blocked: "concurrency" })).toBe("排队任务 #7 · 等待并发名额");
    expect(queueHintText({})).toBe("");
    expect(queueHintText("x")).toBe("");
  });

  // Connections serve every project: a hint names the job first in the connection's queue.
  it.each([
    ["the shown project's job", { job: 7, blocked: "concurrency" }, "排队任务 #7 · 等待并发名额"],
    ["another project's job", { job: 18, blocked: "concurrency" }, ""],
    ["a hint without a job", { blocked: "rpm" }, ""],
    ["no hint", null, ""],
  ])("a queue hint of %s, shown in the project with jobs 7 and 8", (_name, hint, words) => {
    expect(queueHintText(projectHint(hint, new Set([7, 8])))).toBe(words);
  });
});
