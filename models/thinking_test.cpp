// Tests of the reasoning settings: which values each channel, model and
// search mode allows (with the user's message when refused), the suggested
// value of plans without one, the request fields, the evidence read from an
// answer and the setting's display.
#include "models/thinking.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/support/testing.h"

namespace tav::thinking {
namespace {

// Parses literal text, so a malformed literal throws inside the test that uses it.
Json J(const char* text) { return Json::parse(text); }

// The first table pins which profile a channel, model and mode resolve to; the refusals after it
// pin the full user-facing text, including the note each profile appends.
TEST(Rules, ProfilesAndRefusalMessages) {
  // The upper-case ids prove the lookup lower-cases first. "EP-2026abc" matches the "ep-" prefix
  // on "doubao", while the same prefix on "qwen" falls back to "default", since prefix rules
  // belong to one channel. The "openai", "gemini" and "claude" rows also need the catalogue to
  // list those ids, because an unlisted one would resolve to "default".
  struct Case {
    const char *channel, *model, *mode, *profile;
  } cases[] = {
      {"nowhere", "x", "off", "default"},
      {"baidu", "ERNIE-5.1", "off", "switch"},
      {"baidu", "ERNIE-5.1", "auto", "baidu_51_search"},
      {"baidu", "ernie-x1-turbo-32k", "force", "switch"},
      {"baidu", "deepseek-r1", "off", "default"},
      {"doubao", "EP-2026abc", "off", "ark_endpoint"},
      {"qwen", "ep-2026abc", "off", "default"},
      {"doubao", "doubao-seed-character-251128", "auto", "default"},
      {"qwen", "qwen-max", "off", "default"},
      {"qwen", "qwen3.8-2.4t-a95b", "auto", "fixed_on"},
      {"openai", "gpt-5", "off", "fixed_on"},
      {"gemini", "gemini-2.5-pro", "auto", "fixed_on"},
      {"claude", "claude-opus-4-5", "auto", "fixed_on"},
      {"claude", "claude-haiku-5-5", "", "switch"},
  };
  for (const auto& c : cases) EXPECT_EQ(profile(c.channel, c.model, c.mode), c.profile) << c.model << " " << c.mode;

  // Yields the error text, or "<no error>" when `validate` returns normally, so accepted and
  // refused values go through the same comparison.
  const auto refusal = [](const char* channel, const char* model, const char* mode, const Json& value) {
    return tav::testing::error_of<ValueError>([&] { validate(channel, model, mode, value); });
  };
  EXPECT_EQ(refusal("nowhere", "X", "off", "on"), "X 当前可选的深度推理设置为模型默认。此模型在当前接口的深度推理开关尚未确认。");
  EXPECT_EQ(refusal("qwen", "qwen-max", "off", "on"), "qwen-max 当前可选的深度推理设置为模型默认。此模型在当前接口的深度推理开关尚未确认。");
  // The model name keeps the caller's capitals although the profile was found under the lower-case
  // id.
  EXPECT_EQ(refusal("baidu", "ERNIE-5.1", "auto", "off"),
            "ERNIE-5.1 当前可选的深度推理设置为模型默认。文心 5.1 在当前智能搜索接口仅可沿用默认。选「关闭联网」后可设置深度推理。");
  EXPECT_EQ(refusal("openai", "gpt-5", "off", "off"), "gpt-5 当前可选的深度推理设置为模型默认、开启。此模型固定使用深度推理模式。");
  // One string in the wrong case and two values that aren't strings must all be refused alike. The
  // "switch" note is empty, so the message ends right after the last label.
  for (const Json& bad : {Json("On"), Json(nullptr), Json(1)})
    EXPECT_EQ(refusal("claude", "claude-haiku-5-5", "off", bad), "claude-haiku-5-5 当前可选的深度推理设置为模型默认、开启、关闭。");
  EXPECT_EQ(refusal("claude", "claude-haiku-5-5", "off", "off"), "<no error>");
  EXPECT_EQ(refusal("doubao", "ep-x", "auto", "on"), "<no error>");
}

// Results are compared as dumped text, so a change of field name, nesting or value type shows up.
// The id "m" has no rule; its rows pass because those channels choose their fields without reading
// the profile.
TEST(Options, FieldsPerChannel) {
  // "qwen-max" gets `enable_thinking` although its profile allows only "default": this function
  // looks for "fixed_on" alone and doesn't repeat the check in `validate`. The two "ernie" rows
  // with search off show that only "ernie-5.1" has its own field there.
  struct Case {
    const char *channel, *model, *mode, *value, *fields;
  } cases[] = {
      {"baidu", "ernie-5.1", "off", "default", "{}"},
      {"deepseek", "m", "off", "on", R"({"thinking":{"type":"enabled"}})"},
      {"doubao", "m", "auto", "off", R"({"thinking":{"type":"disabled"}})"},
      {"qwen", "qwen3.8-2.4t-a95b", "off", "on", "{}"},
      {"qwen", "qwen3.8-2.4t-a95b", "off", "off", "{}"},
      {"qwen", "qwen-max", "off", "on", R"({"enable_thinking":true})"},
      {"baidu", "any", "force", "on", R"({"enable_reasoning":true})"},
      {"baidu", "ERNIE-5.1", "off", "off", R"({"enable_thinking":false})"},
      {"baidu", "ernie-x1-turbo-32k", "off", "on", R"({"thinking":{"type":"enabled"}})"},
      {"tencent", "hy3", "auto", "off", R"({"reasoning_effort":"no_think"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json::dump(wire_options(c.channel, c.model, c.mode, c.value)), c.fields) << c.channel << " " << c.model;
  // The wrong values include "unknown", which `policy` can return as a suggestion but which can't
  // be sent as a setting.
  for (const char* bad : {"", "unknown", "On"})
    EXPECT_EQ(tav::testing::error_of<ValueError>([&] { wire_options("deepseek", "m", "off", bad); }), "深度推理设置无效");
}

TEST(Evidence, StatesAndDisplay) {
  // The third row has a count of 0 together with a trace and must be "reported", with the 0 still
  // passed on. The last two have no count the usage reader accepts, so `tokens` is null rather
  // than 0.
  struct Case {
    const char *details, *record;
  } cases[] = {
      {"{}", R"({"state":"unknown","tokens":null})"},
      {R"({"usage": {"reasoning_tokens": 0}})", R"({"state":"zero","tokens":0})"},
      {R"({"usage": {"reasoning_tokens": 0}, "reasoning_trace": true})", R"({"state":"reported","tokens":0})"},
      {R"({"usage": {"completion_tokens_details": {"reasoning_tokens": 12}}})", R"({"state":"reported","tokens":12})"},
      {R"({"usage": {"thinking_tokens": 3.0}})", R"({"state":"unknown","tokens":null})"},
      {R"({"usage": [1, 2]})", R"({"state":"unknown","tokens":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(evidence(J(c.details))), c.record) << c.details;

  const Json with = J(R"({"channel": "tencent", "thinking": "on"})");
  EXPECT_EQ(for_form(with), with);
  // The dump pins the position as well as the value: the suggestion comes after the plan's own
  // keys. It is "unknown" because the plan has no route.
  EXPECT_EQ(json::dump(for_form(J(R"({"channel": "tencent", "mode": "auto"})"))),
            R"({"channel":"tencent","mode":"auto","suggested_thinking":"unknown"})");
  EXPECT_EQ(setting_name(J(R"({"channel": "yuanbao_app", "thinking": "on"})")), "人工实测未记录");
  EXPECT_EQ(setting_name(J(R"({"channel": "qwen"})")), "旧版未单列");
  EXPECT_EQ(setting_name(with), "开启");
  // Checks only that an error was raised, without fixing its wording: "<no error>" begins with
  // "<", and a search anchored at position 0 returns `npos` for any text that doesn't.
  EXPECT_EQ(tav::testing::error_of<KeyError>([] { setting_name(J(R"({"channel": "qwen", "thinking": "x"})")); })
                .rfind("<", 0),
            std::string::npos);

  // Joins the keys in iteration order, so a reordered, missing or extra table fails the
  // comparison.
  std::string keys;
  for (const auto& [k, v] : CATALOG().items()) keys += k + ",";
  EXPECT_EQ(keys, "labels,evidence_labels,profiles,models,prefixes,");
  // Shows that the single-model correction survives the blanket "claude" rule in the table handed
  // to the form.
  EXPECT_EQ(CATALOG()["models"]["claude"]["claude-haiku-5-5"], J(R"(["switch", "switch"])"));
}

}  // namespace
}  // namespace tav::thinking
