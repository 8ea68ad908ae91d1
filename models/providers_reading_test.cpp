// Tests of the reply readers of tav::providers: answers and keys, lenient
// value helpers, cited references, usage and search counting, and the
// chat-completion reader with its verdicts and errors.
#include <gtest/gtest.h>

#include <thread>

#include "models/providers.h"
#include "tests/support/testing.h"

namespace tav::providers {
namespace {

using tav::testing::ScopedEnv;

// Throws on malformed JSON, so a mistyped fixture fails its test instead of passing as null.
Json J(const char* text) { return Json::parse(text); }

// The outcome of choice(): the answer, or the error's fields.
struct Read {
  // Set only when choice returns; after an error it stays empty and the other three fields hold
  // what was thrown.
  std::optional<Answer> answer;
  std::string error;
  std::string partial;
  Json details;
};

// Calls choice with the fixed name "asked-model", so a test can tell the requested model from the
// one the reply names. Each error is also checked here for what holds for all of them: a reply was
// read, so the failure is not uncertain and carries neither a status nor a retry delay.
Read read(const Json& obj, std::string_view mode = "auto", const Json& source_data = nullptr,
          std::optional<bool> searched = std::nullopt, std::string_view channel = {}) {
  Read r;
  try {
    r.answer = choice(obj, "asked-model", mode, source_data, searched, channel);
  } catch (const ProviderError& e) {
    r.error = e.what();
    r.partial = e.partial;
    r.details = e.details;
    EXPECT_FALSE(e.uncertain);
    EXPECT_FALSE(e.status);
    EXPECT_FALSE(e.retry_after);
  }
  return r;
}

// Two answers built alike must not share their default containers: changing the details and
// sources of `a` leaves those of `b` empty. An error takes the details it was given and lets a
// later writer add to them.
TEST(Answers, RecordsOwnTheirListsAndErrorsKeepGivenDetails) {
  Answer a("t", "m", "no"), b("t", "m", "no");
  a.details["x"] = 1;
  a.sources.push_back(1);
  EXPECT_EQ(b.details, Json::object());
  EXPECT_EQ(b.sources, Json::array());
  ProviderError e("x", false, "", std::nullopt, Json{{"usage", Json::object()}});
  e.details["outcome"] = "refusal";
  EXPECT_EQ(e.details, (Json{{"usage", Json::object()}, {"outcome", "refusal"}}));
}

// The key set for the current thread goes before the environment variable. The scopes are nested
// on purpose: each closing brace restores the value before it, and the checks after the brace rely
// on that.
TEST(Keys, ContextThenEnvironmentPerThread) {
  {
    ScopedEnv env("DEEPSEEK_API_KEY", std::nullopt);
    EXPECT_EQ(key("DEEPSEEK_API_KEY"), "");
  }
  ScopedEnv env("DEEPSEEK_API_KEY", "env-key");
  EXPECT_EQ(key("DEEPSEEK_API_KEY"), "env-key");
  {
    // A variable set to nothing reads the same as an unset one.
    ScopedEnv empty("DEEPSEEK_API_KEY", "");
    EXPECT_EQ(key("DEEPSEEK_API_KEY"), "");
  }
  {
    // Two spaces count as a key and come back unstripped; only an empty context falls through to
    // the environment, as the last check shows.
    ScopedKey outer("  ");
    EXPECT_EQ(key("DEEPSEEK_API_KEY"), "  ");
    {
      ScopedKey inner("inner");
      EXPECT_EQ(key("DEEPSEEK_API_KEY"), "inner");
      std::string other_thread;
      // The new thread has no context key of its own, so it reads the environment even while
      // `inner` is alive here. Joining at once makes the write to `other_thread` complete before
      // it is compared.
      std::thread([&] { other_thread = key("DEEPSEEK_API_KEY"); }).join();
      EXPECT_EQ(other_thread, "env-key");
    }
    // Leaving the inner scope brings back the outer key, not an empty context.
    EXPECT_EQ(auth_context::get(), "  ");
  }
  EXPECT_EQ(auth_context::get(), "");
  EXPECT_EQ(key("DEEPSEEK_API_KEY"), "env-key");
}

TEST(ValueHelpers, LenientReading) {
  Json obj = {{"a", 1}};
  // Compares addresses: an object is passed through as itself, not copied. Everything else reads
  // as an empty object.
  EXPECT_EQ(&mapping(obj), &obj);
  for (const Json& v : {Json(), Json("x"), J("[1]"), Json(3)}) EXPECT_EQ(mapping(v), Json::object());

  Json list = J(R"([5, {"k": 1}, "t", {}, [{"nested": 1}]])");
  auto objs = objects(list);
  // Only direct members that are objects count, the empty one included. The object inside the
  // nested list is not reached, so five members give two.
  ASSERT_EQ(objs.size(), 2u);
  // The results refer into `list`, which must stay alive and unchanged while they are used.
  EXPECT_EQ(&objs[0].get(), &list[1]);
  EXPECT_EQ(objs[1].get(), Json::object());
  EXPECT_TRUE(objects(obj).empty());

  // Missing, null, an object instead of a list, and a list without objects all read as an empty
  // choice, so callers need no check of their own.
  for (const char* reply : {"{}", R"({"choices": null})", R"({"choices": {"a": 1}})", R"({"choices": ["a"]})"})
    EXPECT_EQ(first_choice(J(reply)), Json::object()) << reply;
  // Entries that are not objects are skipped, so the choice is the first object and not simply the
  // first entry.
  EXPECT_EQ(first_choice(J(R"({"choices": [null, {"i": 2}, {"i": 3}]})")), (Json{{"i", 2}}));

  // Whitespace is kept, and content of any kind but text or a list reads as "".
  EXPECT_EQ(message_text(Json("  ")), "  ");
  for (const Json& v : {Json(), Json(3), J(R"({"text": "x"})")}) EXPECT_EQ(message_text(v), "");
  // Parts join without a separator. A missing or null type is accepted like "text" and
  // "output_text", which gives b, c, d and g. Left out are the bare string "a", the refusal, the
  // text that is a number, and "Text", as the type is matched by case.
  EXPECT_EQ(message_text(J(R"(["a", {"type": "text", "text": "b"}, {"text": "c"},
      {"type": "output_text", "text": "d"}, {"type": "refusal", "text": "e"}, {"type": "text", "text": 5},
      {"type": "Text", "text": "f"}, {"type": null, "text": "g"}])")),
            "bcdg");
}

// Each case walks one source value and compares the whole list, so order and absent keys are
// checked too. In the citation case, the list gives "2" and "007": the number 1, the repeated "2",
// the six-digit "123456" and the " 4" with its space are dropped. Then index 3 adds "3", "REF_12"
// adds "12", and "ref_007" repeats "007". Items left without a number have no "citation_ids" key
// at all.
TEST(References, WalkTable) {
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {"null", "[]"},
      {"\"https://a.example\"", "[]"},
      {"{}", "[]"},
      // the OpenAI chat annotation shape: cited through its type
      {R"([{"type": "url_citation", "url_citation": {"url": "https://a.example/x", "title": "A"}}])",
       R"([{"url": "https://a.example/x", "title": "A", "cited": true}])"},
      // first title wins, a later cited occurrence marks the first item
      {R"([{"url": "https://a.example", "title": "A"}, {"url": "https://b.example"},
           {"url": "https://a.example", "title": "B", "cited": true}])",
       R"([{"url": "https://a.example", "title": "A", "cited": true}, {"url": "https://b.example", "title": ""}])"},
      // addresses are kept exactly: slash, case and query make new items
      {R"([{"url": "https://a.example"}, {"url": "https://a.example/"}, {"url": "https://A.example"},
           {"url": "https://a.example?q=1"}])",
       R"([{"url": "https://a.example", "title": ""}, {"url": "https://a.example/", "title": ""},
           {"url": "https://A.example", "title": ""}, {"url": "https://a.example?q=1", "title": ""}])"},
      // refused addresses, but their children are still walked
      {R"([{"url": "HTTPS://x.example", "kids": [{"link": "http://ok.example", "Title": 7}]},
           {"url": "ftp://x"}, {"url": "/rel"}, {"url": " https://sp.example"}])",
       R"([{"url": "http://ok.example", "title": "7"}])"},
      // a non-empty url that is no text does not fall back to link
      {R"({"url": {"Url": "https://inner.example", "name": "N"}, "link": "https://link.example"})",
       R"([{"url": "https://inner.example", "title": "N"}])"},
      // citation numbers from every source, kept as written, no repeats
      {R"([{"url": "https://a.example", "index": 3, "citation_ids": [1, "2", "2", "007", "123456", " 4"]},
           {"url": "https://a.example", "ref_id": "REF_12", "id": "ref_007"},
           {"url": "https://b.example", "index": 123456, "id": 2.0, "ref_id": true},
           {"url": "https://c.example", "index": "x1", "id": -3}])",
       R"([{"url": "https://a.example", "title": "", "citation_ids": ["2", "007", "3", "12"]},
           {"url": "https://b.example", "title": ""}, {"url": "https://c.example", "title": ""}])"},
      // cited: a "citation" type marks everything beneath it; the key
      // url_citation marks its child; 1 and "true" do not count
      {R"({"type": "citation", "url": "https://p.example", "items": [{"url": "https://q.example"}],
           "url_citation": {"url": "https://r.example"}})",
       R"([{"url": "https://p.example", "title": "", "cited": true},
           {"url": "https://q.example", "title": "", "cited": true},
           {"url": "https://r.example", "title": "", "cited": true}])"},
      {R"([{"url_citation": {"url": "https://r.example"}}, {"url": "https://s.example", "cited": 1},
           {"url": "https://t.example", "cited": "true"}])",
       R"([{"url": "https://r.example", "title": "", "cited": true}, {"url": "https://s.example", "title": ""},
           {"url": "https://t.example", "title": ""}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(references(J(c.value)), J(c.expected)) << c.value;
}

// The limit of 100 must be applied to the finished list, not while walking: the entry that marks
// s0 as cited is the 151st, and stopping at 100 items would lose that mark.
TEST(References, CapAfterTheWalkAndDeepNesting) {
  Json list = Json::array();
  for (int i = 0; i < 150; ++i) list.push_back(Json{{"url", "https://s" + std::to_string(i) + ".example"}});
  // Repeats the first address, so it adds no item and only changes s0.
  list.push_back(Json{{"url", "https://s0.example"}, {"cited", true}});
  Json out = references(list);
  ASSERT_EQ(out.size(), 100u);
  // The earliest items are kept: s0 to s99 stay, s100 to s149 go.
  EXPECT_EQ(out[99]["url"], "https://s99.example");
  EXPECT_EQ(out[0], (Json{{"url", "https://s0.example"}, {"title", ""}, {"cited", true}}));

  // Nesting far beyond any recursion budget.
  Json deep = Json{{"url", "https://deep.example"}};
  // The value is moved in and out at each level. A copy would recurse through all the levels below
  // it and exhaust the stack before the walk is even tested.
  for (int i = 0; i < 200000; ++i) {
    Json wrapper = Json::array();
    wrapper.push_back(std::move(deep));
    deep = std::move(wrapper);
  }
  // The one address at the bottom of 200000 lists is still found, so the walk cannot be rewritten
  // as plain recursion.
  EXPECT_EQ(references(deep).size(), 1u);
  // nlohmann destroys nested values iteratively, so dropping `deep` is safe.
}

TEST(Usage, CounterAndMerge) {
  // The accepted range runs from 0 up to, but not including, COUNT_LIMIT.
  EXPECT_EQ(counter(Json(0)), 0);
  EXPECT_EQ(counter(Json(COUNT_LIMIT - 1)), COUNT_LIMIT - 1);
  // Only JSON integers count. 3.0 and 1e3 are whole numbers but parse as floating point, as does
  // the 23-digit literal that fits no integer type.
  for (const Json& v : {Json(COUNT_LIMIT), Json(-1), Json(3.0), Json("3"), Json(true), Json(), J("1e3"),
                        J("99999999999999999999999")})
    EXPECT_FALSE(counter(v)) << v.dump();

  // Covers each way a key can meet an earlier value: 10 is overwritten by 12, the nested details
  // are joined so that "reasoning_tokens" survives, and the plain 5 under "plugins" gives way to
  // an object.
  Json target = J(R"({"input_tokens": 10, "output_tokens_details": {"reasoning_tokens": 5}, "plugins": 5})");
  merge_usage(target, J(R"({"input_tokens": 12, "output_tokens_details": {"new": 1}, "total_tokens": null,
                            "plugins": {"search": {"count": 1, "gone": null}}, "list": [1]})"));
  // Nulls never arrive in the target, neither "total_tokens" at the top nor "gone" inside the
  // newly made object. The list is taken as it is.
  EXPECT_EQ(target, J(R"({"input_tokens": 12, "output_tokens_details": {"reasoning_tokens": 5, "new": 1},
                          "plugins": {"search": {"count": 1}}, "list": [1]})"));
  // Usage that is no object leaves the totals untouched, so a stream event without usage cannot
  // erase earlier figures.
  Json before = target;
  for (const Json& v : {Json(), J("[1]"), Json(4)}) merge_usage(target, v);
  EXPECT_EQ(target, before);
}

// The channel decides where the count is read and what it proves. "off" answers 0 whatever the
// usage says, even with a count of 4. DeepSeek adds its two counters, 2 + 1 = 3, but one that is
// present and null spoils the sum. Two counters of 4000000000000 give no count either.
TEST(Usage, SearchObservationTable) {
  struct Case {
    const char* channel;
    const char* mode;
    const char* usage;
    // Empty when the usage holds no count that can be relied on, which is not the same as 0.
    std::optional<std::int64_t> count;
    const char* basis;
  } cases[] = {
      {"qwen", "off", R"({"plugins": {"search": {"count": 4}}})", 0, "off"},
      {"baidu", "off", "null", 0, "off"},
      {"qwen", "auto", R"({"plugins": {"search": {"count": 2}}})", 2, "trigger"},
      {"qwen", "auto", R"({"plugins": {"search": {"count": 0}}})", 0, "trigger"},
      {"qwen", "auto", R"({"plugins": {"search": {"count": "2"}}})", std::nullopt, "unreported"},
      {"qwen", "auto", R"({"plugins": {}})", std::nullopt, "unreported"},
      {"tencent", "auto", R"({"tool_usage": {"web_search_call": 3}})", 3, "reported"},
      {"tencent", "auto", R"({"web_search_call": 3})", std::nullopt, "unreported"},
      {"doubao", "force", R"({"tool_usage": {"web_search": 0}})", 0, "reported"},
      {"deepseek", "auto", R"({"server_tool_use": {"tool_search": 2}})", 2, "reported"},
      {"deepseek", "auto", R"({"server_tool_use": {"tool_search": 2, "tool_image_search": 1}})", 3, "reported"},
      {"deepseek", "auto", R"({"server_tool_use": {"tool_search": 2, "tool_image_search": null}})", std::nullopt,
       "unreported"},
      {"deepseek", "auto", R"({"server_tool_use": {}})", std::nullopt, "unreported"},
      {"deepseek", "auto", R"({"server_tool_use": {"tool_search": 4000000000000,
                                                   "tool_image_search": 4000000000000}})",
       std::nullopt, "unreported"},
      {"baidu", "auto", R"({"tool_usage": {"web_search": 3}})", std::nullopt, "unreported"},
      {"", "auto", "[]", std::nullopt, "unreported"},
  };
  for (const auto& c : cases) {
    auto obs = search_usage(c.channel, c.mode, J(c.usage));
    EXPECT_EQ(obs.count, c.count) << c.channel << " " << c.usage;
    EXPECT_EQ(obs.basis, c.basis) << c.channel << " " << c.usage;
  }
}

TEST(Usage, QueryTraces) {
  // Queries are stripped before they are compared, so " a " and "a" are one. A query that is a
  // number and a nested list are skipped, and a null argument adds nothing.
  EXPECT_EQ(query_traces(Json(" a "), J(R"(["a", {"query": "b"}, {"query": 5}, ["c"]])"), Json()),
            J(R"(["a", "b"])"));
  Json many = Json::array();
  for (int i = 0; i < 25; ++i) many.push_back("q" + std::to_string(i));
  many.push_back(" \u3000 ");
  Json out = query_traces(many);
  // 25 different queries are cut to the first 20, q0 to q19.
  ASSERT_EQ(out.size(), 20u);
  EXPECT_EQ(out[19], "q19");
  std::string long_query;
  // Each character takes three bytes in UTF-8, so a cut by bytes would show up as a different
  // size.
  for (int i = 0; i < 600; ++i) long_query += "问";
  out = query_traces(Json(long_query), Json(long_query + "尾"));
  // Both texts are cut to 500 characters before they are compared. Their only difference lies at
  // character 601, so they become equal and one remains.
  ASSERT_EQ(out.size(), 1u);
  // 500 characters of three bytes are 1500 bytes.
  EXPECT_EQ(out[0].get<std::string>().size(), 500u * 3);
}

// Each row sets the caller's verdict, the usage and the sources against each other. Mode "off"
// beats everything; a source turns even a false verdict into "yes"; without a verdict, a reported
// count of 3 gives "yes" and 0 gives "no". With none of these, the result is "unknown".
TEST(Choice, NetVerdictTable) {
  // reply usage per case is deepseek-shaped, so the channel decides the basis
  struct Case {
    const char* mode;
    // The verdict handed to choice; when empty, the usage has to decide.
    std::optional<bool> searched;
    const char* usage;
    const char* source_data;
    const char* net;
  } cases[] = {
      {"off", true, "{}", R"([{"url": "https://a.example"}])", "off"},
      {"auto", true, "{}", "null", "yes"},
      {"auto", false, "{}", R"([{"url": "https://a.example"}])", "yes"},
      {"auto", std::nullopt, R"({"server_tool_use": {"tool_search": 3}})", "null", "yes"},
      {"auto", std::nullopt, R"({"server_tool_use": {"tool_search": 0}})", "null", "no"},
      {"auto", std::nullopt, "{}", "null", "unknown"},
      {"auto", false, "{}", "null", "no"},
  };
  for (const auto& c : cases) {
    Json reply = {{"choices", J(R"([{"message": {"content": "答"}, "finish_reason": "stop"}])")},
                  {"usage", J(c.usage)}};
    auto r = read(reply, c.mode, J(c.source_data), c.searched, "deepseek");
    // Stops here on an error, because the next check reads through the optional.
    ASSERT_TRUE(r.answer) << r.error;
    EXPECT_EQ(r.answer->net, c.net) << c.mode << " " << c.usage;
  }
  // qwen's trigger basis: a count of 0 means no search, 2 leaves it open
  for (auto [count, net] : {std::pair{0, "no"}, std::pair{2, "unknown"}}) {
    // This reply has no finish reason, which choice accepts as a normal end.
    Json reply = {{"choices", J(R"([{"message": {"content": "答"}}])")},
                  {"usage", {{"plugins", {{"search", {{"count", count}}}}}}}};
    EXPECT_EQ(read(reply, "auto", nullptr, std::nullopt, "qwen").answer->net, net);
  }
}

// Reads one reply that fills every detail, then two sparse ones for the fallbacks.
TEST(Choice, AnswerAndDetails) {
  // The empty "id" makes the reader go on to "request_id", and " q1 " repeats "q1" once stripped.
  Json reply = J(R"({"id": "", "request_id": "r1", "model": "deepseek-chat",
      "usage": {"prompt_tokens": 3, "server_tool_use": {"tool_search": 1}},
      "search_queries": ["q1", " q1 "],
      "choices": [{"finish_reason": "stop", "message": {"content": "  答案\n", "reasoning_content": "想",
                   "annotations": []}}]})");
  auto r = read(reply, "auto", J(R"({"search_queries": ["q2"], "results": [{"url": "https://a.example"}]})"),
                std::nullopt, "deepseek");
  ASSERT_TRUE(r.answer) << r.error;
  // The outer spaces and the line break survive, as choice strips only to see whether there is any
  // text.
  EXPECT_EQ(r.answer->text, "  答案\n");
  EXPECT_EQ(r.answer->model, "deepseek-chat");
  EXPECT_EQ(r.answer->net, "yes");
  EXPECT_EQ(r.answer->sources, J(R"([{"url": "https://a.example", "title": ""}])"));
  // Compared as dumped text, not as JSON, so the order of the keys is checked as well. "q2" comes
  // from the source data and follows the reply's own query.
  EXPECT_EQ(json::dump(r.answer->details),
            R"({"request_id":"r1","usage":{"prompt_tokens":3,"server_tool_use":{"tool_search":1}},)"
            R"("search_calls":1,"search_basis":"reported","queries":["q1","q2"],"finish":"stop",)"
            R"("reasoning_trace":true})");

  // No model in the reply: never the requested one. No id at all: null.
  auto bare = read(J(R"({"choices": [{"message": {"content": "x"}}]})"), "off");
  // An empty model shows that the reply named none; "asked-model" must not take its place.
  EXPECT_EQ(bare.answer->model, "");
  EXPECT_EQ(bare.answer->details["request_id"], nullptr);
  EXPECT_EQ(bare.answer->details["reasoning_trace"], false);
  // A list of sources: only the reply's own queries count; traces from tool calls.
  auto listed = read(J(R"({"_reasoning_trace": false, "model": 7, "search_queries": "q",
      "choices": [{"message": {"content": "x", "server_tool_calls": [1, {"reasoning_content": "r"}]}}]})"),
                     "auto", J(R"([{"search_queries": ["no"]}])"));
  // A single text becomes a list of one, and the "no" inside the source list is ignored.
  EXPECT_EQ(listed.answer->details["queries"], J(R"(["q"])"));
  // The false flag does not veto the trace found in a tool call, and the number 1 among the calls
  // is skipped.
  EXPECT_EQ(listed.answer->details["reasoning_trace"], true);
  EXPECT_EQ(listed.answer->model, "7");
}

// All rows are read in mode "auto" without a channel, so the search basis is "unreported"
// throughout. Rows without a usable choice end early and lack "finish" and "reasoning_trace". Only
// refusals add "outcome" and "actual". An empty answer cut off by "length" is reported as
// truncated, not as empty.
TEST(Choice, ErrorTable) {
  struct Case {
    const char* reply;
    const char* error;
    // The text saved with the error: the content if there is some, otherwise the refusal's own
    // words. Whitespace alone is saved as "".
    const char* partial;
    const char* details;  // as stored
  } cases[] = {
      {R"({"id": "c1", "choices": [{}]})", "接口未返回最终回答", "",
       R"({"request_id":"c1","usage":{},"search_calls":null,"search_basis":"unreported"})"},
      {R"({"choices": []})", "接口未返回最终回答", "",
       R"({"request_id":null,"usage":{},"search_calls":null,"search_basis":"unreported"})"},
      {R"({"model": "m1", "choices": [{"finish_reason": "stop", "message": {"content": "", "refusal": "不便回答"}}]})",
       "接口拒答", "不便回答",
       R"({"request_id":null,"usage":{},"search_calls":null,"search_basis":"unreported","finish":"stop",)"
       R"("reasoning_trace":false,"outcome":"refusal","actual":"m1"})"},
      {R"({"choices": [{"finish_reason": "content_filter", "message": {"content": "全文"}}]})", "接口拒答", "全文",
       R"({"request_id":null,"usage":{},"search_calls":null,"search_basis":"unreported",)"
       R"("finish":"content_filter","reasoning_trace":false,"outcome":"refusal","actual":""})"},
      {R"({"choices": [{"finish_reason": "sensitive", "message": {"content": ""}}]})", "接口拒答", "", nullptr},
      {R"({"search_queries": ["q"], "choices": [{"finish_reason": "length", "message": {"content": ""}}]})",
       "回答截断或接口拒答 · length", "",
       R"({"request_id":null,"usage":{},"search_calls":null,"search_basis":"unreported","queries":["q"],)"
       R"("finish":"length","reasoning_trace":false})"},
      {R"({"choices": [{"finish_reason": "max_tokens", "message": {"content": "半句"}}]})",
       "回答截断或接口拒答 · max_tokens", "半句", nullptr},
      {R"({"choices": [{"finish_reason": "stop", "message": {"content": " \n\u3000\t"}}]})", "最终回答为空", "",
       R"({"request_id":null,"usage":{},"search_calls":null,"search_basis":"unreported","finish":"stop",)"
       R"("reasoning_trace":false})"},
  };
  for (const auto& c : cases) {
    auto r = read(J(c.reply));
    EXPECT_FALSE(r.answer) << c.reply;
    EXPECT_EQ(r.error, c.error) << c.reply;
    EXPECT_EQ(r.partial, c.partial) << c.reply;
    // A null pointer marks rows whose details repeat a shape that another row already checks.
    if (c.details) {
      // Dumped text again, so a changed key order fails here too.
      EXPECT_EQ(json::dump(r.details), c.details) << c.reply;
    }
  }
}

}  // namespace
}  // namespace tav::providers
