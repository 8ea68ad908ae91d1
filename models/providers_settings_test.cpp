// Tests of the call-configuration check, the channel and mode labels, and the
// reasoning-setting rules they rely on.
#include <gtest/gtest.h>

#include "models/providers.h"
#include "models/thinking.h"
#include "tests/support/testing.h"

namespace tav::providers {
namespace {

using tav::testing::error_of;
using tav::testing::ScopedEnv;

Json J(const char* text) { return Json::parse(text); }

// Folds success and failure into one string so that a table can hold both. A ValueError gives its
// bare message, while another exception gets the "<other: " prefix and so cannot pass for an
// expected refusal.
std::string check(const char* raw, bool check_keys = false) {
  try {
    return json::dump(settings(J(raw), check_keys));
  } catch (const ValueError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("<other: ") + e.what() + ">";
  }
}

// Several rows pin the order of the checks as well as the message. "nope" with an empty model is
// refused for the platform, and hy3 with mode "x" and route "wsa_qwen" is refused for the mode,
// not the route. The yuanbao_app row is in the catalogue and gets past the first check, but has no
// interface to be asked through.
TEST(Settings, RefusalTable) {
  // Exactly at the length limit, 1 + 159 characters. The row below appends an "x" to make 161 and
  // expects a refusal; the next test expects the same id without it to be accepted.
  const std::string id160 = "a" + std::string(159, 'b');
  struct Case {
    // Owning strings, because some rows are concatenated at run time and a plain pointer into such
    // a temporary would dangle.
    std::string raw;
    std::string expected;
  } cases[] = {
      {R"({"model": "deepseek-chat"})", "不支持的平台"},
      {R"({"channel": "nope", "model": ""})", "不支持的平台"},
      {R"({"channel": ["qwen"], "model": "x"})", "不支持的平台"},
      {R"({"channel": "yuanbao_app", "model": "yuanbao-hunyuan", "mode": "auto", "thinking": "default"})",
       "不支持的平台"},
      {R"({"channel": "deepseek"})", "请填写控制台中的模型 ID 或推理接入点"},
      {R"({"channel": "deepseek", "model": null})", "请填写控制台中的模型 ID 或推理接入点"},
      {R"({"channel": "deepseek", "model": "  "})", "请填写控制台中的模型 ID 或推理接入点"},
      {R"({"channel": "deepseek", "model": true})", "请填写控制台中的模型 ID 或推理接入点"},
      {R"({"channel": "deepseek", "model": ["deepseek-chat"]})", "请填写控制台中的模型 ID 或推理接入点"},
      {R"({"channel": "deepseek", "model": {"id": "x"}})", "请填写控制台中的模型 ID 或推理接入点"},
      {R"({"channel": "deepseek", "model": ")" + id160 + "x\"}", "请填写控制台中的模型 ID 或推理接入点"},
      {R"({"channel": "deepseek", "model": "-x"})", "请填写控制台中的模型 ID 或推理接入点"},
      {R"({"channel": "deepseek", "model": ".x"})", "请填写控制台中的模型 ID 或推理接入点"},
      {R"({"channel": "deepseek", "model": "_x"})", "请填写控制台中的模型 ID 或推理接入点"},
      {R"({"channel": "deepseek", "model": "a b"})", "请填写控制台中的模型 ID 或推理接入点"},
      {R"({"channel": "deepseek", "model": "a+b"})", "请填写控制台中的模型 ID 或推理接入点"},
      {R"({"channel": "deepseek", "model": "模型"})", "请填写控制台中的模型 ID 或推理接入点"},
      {R"({"channel": "qwen", "model": "qwen-plus", "mode": "always"})", "当前模型支持的联网方式为关闭联网、自动联网、强制联网"},
      {R"({"channel": "doubao", "model": "ep-1", "mode": "force"})", "当前模型支持的联网方式为关闭联网、自动联网"},
      {R"({"channel": "tencent", "model": "hy3", "mode": "x", "route": "wsa_qwen"})",
       "当前模型支持的联网方式为关闭联网、自动联网"},
      // TokenHub has no forced search: refused here, before any ticket.
      {R"({"channel": "tencent", "model": "hy3", "mode": "force"})", "当前模型支持的联网方式为关闭联网、自动联网"},
      {R"({"channel": "tencent", "model": "hy3", "mode": "auto", "route": "wsa_qwen"})",
       "当前版本使用腾讯 TokenHub。请选用 Hy3 或 Hy4 重新建立采样。"},
      {R"({"channel": "qwen", "model": "qwen-max", "mode": "off", "thinking": "on"})",
       "qwen-max 当前可选的深度推理设置为模型默认。此模型在当前接口的深度推理开关尚未确认。"},
      {R"({"channel": "deepseek", "model": "deepseek-chat", "thinking": null})",
       "deepseek-chat 当前可选的深度推理设置为模型默认、开启、关闭。"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.raw.c_str()), c.expected) << c.raw;
}

// Compares the whole dumped text, so a changed key order or a leftover input key fails too. The
// first row covers this: "extra" disappears, route "x" gives way to "deepseek" and the blanks
// around the model are stripped. The qwen rows without a thinking value show the fallback: "off"
// for qwen-plus in auto mode, "default" where the profile does not offer "off".
TEST(Settings, NormalisedConfigurations) {
  const std::string id160 = "a" + std::string(159, 'b');
  struct Case {
    std::string raw;
    std::string expected;
  } cases[] = {
      {R"({"thinking": "on", "route": "x", "extra": 1, "channel": "deepseek", "model": "  deepseek-chat\t"})",
       R"({"channel":"deepseek","model":"deepseek-chat","mode":"off","route":"deepseek","thinking":"on"})"},
      {R"({"channel": "deepseek", "model": ")" + id160 + "\"}",
       R"({"channel":"deepseek","model":")" + id160 + R"(","mode":"off","route":"deepseek","thinking":"default"})"},
      {R"({"channel": "qwen", "model": 42})",
       R"({"channel":"qwen","model":"42","mode":"off","route":"dashscope_text","thinking":"default"})"},
      {R"({"channel": "qwen", "model": "qwen-plus", "mode": "auto"})",
       R"({"channel":"qwen","model":"qwen-plus","mode":"auto","route":"dashscope_text","thinking":"off"})"},
      {R"({"channel": "qwen", "model": "qwen3-vl-plus"})",
       R"({"channel":"qwen","model":"qwen3-vl-plus","mode":"off","route":"dashscope_mm","thinking":"default"})"},
      {R"({"channel": "qwen", "model": "qwen-max"})",
       R"({"channel":"qwen","model":"qwen-max","mode":"off","route":"dashscope_text","thinking":"default"})"},
      {R"({"channel": "baidu", "model": "ernie-5.1", "mode": "force"})",
       R"({"channel":"baidu","model":"ernie-5.1","mode":"force","route":"qianfan_search","thinking":"default"})"},
      {R"({"channel": "baidu", "model": "ernie-5.1", "mode": "off", "thinking": "off"})",
       R"({"channel":"baidu","model":"ernie-5.1","mode":"off","route":"qianfan_chat","thinking":"off"})"},
      {R"({"channel": "tencent", "model": "hy3", "mode": "auto", "route": null})",
       R"({"channel":"tencent","model":"hy3","mode":"auto","route":"tokenhub","thinking":"default"})"},
      {R"({"channel": "tencent", "model": "hy3", "mode": "auto", "route": "tokenhub"})",
       R"({"channel":"tencent","model":"hy3","mode":"auto","route":"tokenhub","thinking":"default"})"},
      {R"({"channel": "doubao", "model": "EP-custom", "mode": "auto", "thinking": "off"})",
       R"({"channel":"doubao","model":"EP-custom","mode":"auto","route":"ark","thinking":"off"})"},
      {R"({"channel": "claude", "model": "claude-opus-4-5"})",
       R"({"channel":"claude","model":"claude-opus-4-5","mode":"off","route":"messages","thinking":"default"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.raw.c_str()), c.expected) << c.raw;
}

TEST(Settings, KeyCheckOnlyWhenAsked) {
  // Takes the variable out of the environment, so a key set on the machine running the test cannot
  // change the result.
  ScopedEnv no_key("ARK_API_KEY", std::nullopt);
  const char* raw = R"({"channel": "doubao", "model": "doubao-seed-1-6-251015"})";
  // An accepted configuration is dumped as a JSON object, so a leading "{" stands for success; the
  // refusal messages do not begin with one.
  EXPECT_EQ(check(raw, false).substr(0, 1), "{");
  EXPECT_EQ(check(raw, true), "缺少 API Key · 火山方舟");
  {
    // Supplies the key while the variable is still unset, which shows that the check accepts a key
    // that does not come from the environment. The inner block ends its scope before the
    // environment case below.
    ScopedKey k("sk-context");
    EXPECT_EQ(check(raw, true).substr(0, 1), "{");
  }
  ScopedEnv env_key("ARK_API_KEY", "sk-env");
  EXPECT_EQ(check(raw, true).substr(0, 1), "{");
}

// Each configuration is read three ways: the platform label, the mode label and the mode label
// with raw set. The baidu rows differ mainly in the route. Without one, both labels use the older
// wording; with null, only the mode label does; with "qianfan_search" neither does.
TEST(Labels, PlatformAndModeLabels) {
  struct Case {
    const char* conf;
    const char* label;
    const char* mode_label;
    const char* raw_mode;
  } cases[] = {
      {R"({"channel": "yuanbao_app", "mode": "auto", "route": "x"})", "元宝 App 人工实测", "自动联网", "auto"},
      {R"({"channel": "tencent", "mode": "off", "route": "wsa_hunyuan"})", "混元（旧版元宝检索关闭）", "关闭联网", "off"},
      {R"({"channel": "tencent", "mode": "off", "route": "wsa_qwen"})", "千问（旧版元宝检索关闭）", "关闭联网", "off"},
      {R"({"channel": "tencent", "mode": "auto", "route": "wsa_hunyuan"})", "混元（旧版元宝检索）", "自动联网", "auto"},
      {R"({"channel": "tencent", "mode": "auto", "route": "tokenhub"})", "腾讯 TokenHub", "自动联网", "auto"},
      {R"({"channel": "tencent", "mode": "auto"})", "腾讯（旧版接口）", "自动联网", "auto"},
      {R"({"channel": "baidu", "mode": "force"})", "千帆智能搜索生成（旧版未传搜索策略）",
       "旧版未传策略（接口默认自动）", "旧版未传策略（接口默认自动）"},
      {R"({"channel": "baidu", "mode": "force", "route": null})", "千帆智能搜索生成", "旧版未传策略（接口默认自动）",
       "旧版未传策略（接口默认自动）"},
      {R"({"channel": "baidu", "mode": "force", "route": "qianfan_search"})", "千帆智能搜索生成", "强制联网", "force"},
      {R"({"channel": "baidu", "mode": "off", "route": "qianfan_search"})", "千帆模型对话", "关闭联网", "off"},
      {R"({"channel": "qwen", "mode": "sometimes"})", "通义千问（阿里云百炼）", "sometimes", "sometimes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label(J(c.conf)), c.label) << c.conf;
    EXPECT_EQ(mode_label(J(c.conf)), c.mode_label) << c.conf;
    EXPECT_EQ(mode_label(J(c.conf), true), c.raw_mode) << c.conf;
  }
  // A KeyError's message is the missing key in single quotes. An unknown channel is reported the
  // same way, as 'mars', because label() looks it up in the catalogue as a key.
  EXPECT_EQ(error_of<KeyError>([] { label(J(R"({"channel": "yuanbao_app"})")); }), "'mode'");
  EXPECT_EQ(error_of<KeyError>([] { label(J(R"({"mode": "off"})")); }), "'channel'");
  EXPECT_EQ(error_of<KeyError>([] { label(J(R"({"channel": "mars", "mode": "off"})")); }), "'mars'");
  EXPECT_EQ(error_of<KeyError>([] { mode_label(J(R"({"channel": "qwen"})")); }), "'mode'");
}

TEST(Thinking, ProfilesPolicyAndWireOptions) {
  namespace th = thinking;
  // The model name is matched without regard to case, here and for the "EP-" prefix below.
  EXPECT_EQ(th::profile("baidu", "ERNIE-5.1", "off"), "switch");
  // Same model as above, but with search on it has a profile of its own, which is why the refusal
  // further down can advise switching search off.
  EXPECT_EQ(th::profile("baidu", "ernie-5.1", "force"), "baidu_51_search");
  EXPECT_EQ(th::profile("baidu", "ernie-x1.1-preview", "off"), "default");
  EXPECT_EQ(th::profile("doubao", "EP-123", "auto"), "ark_endpoint");
  // The "ep-" prefix selects the endpoint profile for doubao but not for qwen.
  EXPECT_EQ(th::profile("qwen", "ep-123", "off"), "default");
  // An unknown channel gets the default profile instead of an exception.
  EXPECT_EQ(th::profile("mars", "x", "off"), "default");
  EXPECT_EQ(th::profile("claude", "claude-haiku-5-5", "auto"), "switch");
  EXPECT_EQ(th::profile("deepseek", "deepseek-chat", "auto"), "switch");
  // The message repeats the model as typed, in capitals, although the matching ignores case.
  EXPECT_EQ(error_of<ValueError>([] { th::validate("baidu", "ERNIE-5.1", "auto", "on"); }),
            "ERNIE-5.1 当前可选的深度推理设置为模型默认。文心 5.1 在当前智能搜索接口仅可沿用默认。选「关闭联网」后可设置深度推理。");
  // Unlike model names, thinking values are case-sensitive: "On" is refused where "on" is offered.
  EXPECT_EQ(error_of<ValueError>([] { th::validate("deepseek", "deepseek-chat", "off", "On"); }),
            "deepseek-chat 当前可选的深度推理设置为模型默认、开启、关闭。");

  struct PolicyCase {
    const char* plan;
    // Json rather than a string, because a stored "thinking" value is handed back unchanged, even
    // the number 5 in the last row.
    Json expected;
  } policies[] = {
      {R"({"channel": "qwen"})", "off"},
      {R"({"channel": "qwen", "route": "dashscope_text"})", "off"},
      {R"({"channel": "qwen", "route": "dashscope_mm"})", "default"},
      {R"({"channel": "deepseek", "mode": "auto"})", "off"},
      {R"({"channel": "deepseek", "mode": "off"})", "default"},
      {R"({"channel": "tencent"})", "unknown"},
      {R"({"channel": "tencent", "route": "tokenhub"})", "default"},
      {R"({"channel": "yuanbao_app"})", "unknown"},
      {R"({"channel": "qwen", "thinking": 5})", 5},
  };
  for (const auto& c : policies) EXPECT_EQ(th::policy(J(c.plan)), c.expected) << c.plan;
  // Without a stored value the deepseek answer depends on the mode, so a plan lacking it throws.
  // The qwen rows above have no mode and still get an answer.
  EXPECT_EQ(error_of<KeyError>([] { th::policy(J(R"({"channel": "deepseek"})")); }), "'mode'");

  // Pins the request fields per platform. The qwen-max row yields enable_thinking although
  // settings() refuses "on" for that model, so wire_options() does not check a value against the
  // profile; that is left to validate(). Baidu uses a different field name, and "default" sends no
  // field.
  struct WireCase {
    const char *channel, *model, *mode, *value, *expected;
  } wires[] = {
      {"qwen", "qwen3.8-2.4t-a95b", "off", "off", "{}"},
      {"qwen", "qwen-max", "off", "on", R"({"enable_thinking":true})"},
      {"baidu", "ernie-4.5-turbo-32k", "force", "off", R"({"enable_reasoning":false})"},
      {"doubao", "x", "auto", "default", "{}"},
  };
  for (const auto& c : wires)
    EXPECT_EQ(json::dump(th::wire_options(c.channel, c.model, c.mode, c.value)), c.expected) << c.model;
  // "unknown" is an answer policy() can give for older plans, yet it is not a setting that can be
  // sent. The lambda may capture bad by reference because it runs within the same iteration.
  for (const char* bad : {"", "unknown", "ON"})
    EXPECT_EQ(error_of<ValueError>([&] { th::wire_options("deepseek", "m", "off", bad); }), "深度推理设置无效");
}

}  // namespace
}  // namespace tav::providers
