// Model connections: the connection form with its documents and staged key
// commit, preset versions, per-version prices and project judge settings.
#include "catalog/catalog.h"
#include "catalog/testing/fixture.h"
#include "models/models.h"
#include "net/pelloran.h"
#include "store/credentials.h"

namespace tav::testing {
namespace {

using catalog::account_save;
using catalog::add_preset_models;
using catalog::judge_config;
using catalog::model_price;

// The limits stored when a request names none. Tests compare the dumped text, so the key order
// here counts as much as the values.
const Json DEFAULT_LIMITS = json::parse(
    R"({"rpm":30,"concurrency":1,"fail":5,"pinned":[],"qps":0,"tpm":0,"window":5,"fail_rate":0,"minimum":10})");

// Shared helpers for the suites on connections, presets, prices and the judge. A name is filled in
// only when the request has none, so tests about names can pass their own, even a blank one.
class Connections : public CatalogTest {
 protected:
  Json save(Json req) {
    if (!req.contains("name")) req["name"] = "连接";
    return account_save(req);
  }
  // Returns the text of the ValueError so that a table of cases can compare the exact message.
  std::string refuse(Json req) {
    if (!req.contains("name")) req["name"] = "连接";
    return error_of<ValueError>([&] { account_save(req); });
  }
  Json row(const Json& id) { return rows("SELECT * FROM account WHERE id=?", {id})[0]; }
  Json doc(const Json& id, const char* column) { return json::parse(row(id)[column].get<std::string>()); }
  // Fields in extra overwrite the defaults, so passing "models" replaces the single deepseek-chat
  // entry instead of adding to it.
  std::int64_t native(Json extra = Json::object()) {
    Json req{{"kind", "deepseek"}, {"models", {"deepseek-chat"}}};
    for (auto& [k, v] : extra.items()) req[k] = v;
    return save(req)["id"].get<std::int64_t>();
  }
};

TEST_F(Connections, NativeConnectionWithDefaults) {
  const Json reply = save(Json{{"name", " 深度求索 "}, {"kind", "deepseek"}, {"models", {"deepseek-chat"}},
                               {"base", "https://ignored.example.com/"}});
  // Taking the id from the reply itself leaves its value open but still fixes the exact set of
  // keys.
  EXPECT_EQ(reply, (Json{{"id", reply["id"]}, {"pinned", Json::array()}}));
  const Json r = row(reply["id"]);
  EXPECT_EQ(r["name"], "深度求索");
  EXPECT_EQ(r["kind"], "deepseek");
  // The request did send a base, but deepseek has no address of its own, so it is dropped without
  // an error.
  EXPECT_EQ(r["base"], "");
  EXPECT_EQ(r["models"], R"(["deepseek-chat"])");
  EXPECT_EQ(r["limits"], db::dump(DEFAULT_LIMITS));
  EXPECT_EQ(r["prices"], R"({"reason_mode":"included"})");
  EXPECT_EQ(r["paused"], 0);
  EXPECT_EQ(db::secrets(), Json::object());  // no key asked for, no file written
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "credentials.json"));
}

// A request without a kind becomes "compatible". The address loses its outer spaces and both
// trailing slashes before it is stored.
TEST_F(Connections, CompatibleConnectionStoresItsAddress) {
  const auto id = save(Json{{"models", {"m"}}, {"base", " https://llm.example.com/v1// "}})["id"];
  EXPECT_EQ(row(id)["kind"], "compatible");
  EXPECT_EQ(row(id)["base"], "https://llm.example.com/v1");
}

// Follows mixed input into the stored text. In models, " a " trims to a duplicate of "a" and the
// empty item is dropped. The rpm "12" becomes a number and concurrency 2.9 is cut to 2. Input "0"
// is kept as 0.0, while the blank search and the null reasoning leave no key.
TEST_F(Connections, DocumentsAreStoredExactly) {
  const auto id = save(Json{{"kind", "openai"}, {"models", {"a", " a ", "", "b"}}, {"pinned", {"b", "b"}},
                            {"rpm", "12"}, {"concurrency", 2.9}, {"qps", 0}, {"tpm", 0}, {"fail_rate", 0},
                            {"input", "0"}, {"output", 2}, {"search", ""}, {"reasoning", nullptr},
                            {"reason_mode", "separate_extra"}})["id"];
  EXPECT_EQ(row(id)["models"], R"(["a","b"])");
  // The request leaves out fail, window and minimum, so they take the defaults 5, 5 and 10.
  EXPECT_EQ(row(id)["limits"],
            R"({"rpm":12,"concurrency":2,"fail":5,"pinned":["b"],"qps":0,"tpm":0,"window":5,"fail_rate":0,"minimum":10})");
  EXPECT_EQ(row(id)["prices"], R"({"input":0.0,"output":2.0,"reason_mode":"separate_extra"})");
}

TEST_F(Connections, FieldRefusals) {
  Json thirty = Json::array();
  for (int i = 0; i < 30; ++i) thirty.push_back("m" + std::to_string(i));
  // Thirty versions is the top of the range and must pass, so the refusal of thirty_one below
  // marks the exact limit.
  EXPECT_NO_THROW(native(Json{{"models", thirty}}));
  Json thirty_one = thirty;
  thirty_one.push_back("m30");
  const Json ok{{"kind", "deepseek"}, {"models", {"a"}}};
  // Copies an acceptable request and overwrites the given fields, so the refusal comes from those
  // fields and the cases do not affect one another.
  const auto with = [&](Json extra) {
    Json r = ok;
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
  };
  struct Case {
    Json request;
    std::string message;
  };
  // Some cases depend on detail. Models alone means a compatible connection, which lacks its
  // address. The pin " a" is refused because pins are matched untrimmed. "NaN" and "inf" parse as
  // numbers and fail the range check, while "abc" fails the parsing. Strings holding a zero byte
  // are built with an explicit length, 6 for the key and 7 for the name, since a plain literal
  // would end at that byte.
  const Case cases[] = {
      {with(Json{{"kind", "yuanbao_app"}}), "请选择支持的接口"},
      {with(Json{{"kind", "nowhere"}}), "请选择支持的接口"},
      {with(Json{{"kind", nullptr}}), "请选择支持的接口"},
      {Json{{"models", {"a"}}}, "请填写必填内容"},
      {Json{{"kind", "ollama"}, {"models", {"a"}}, {"base", std::string(1501, 'h')}}, "文本长度应在 1500 字以内"},
      {with(Json{{"models", nullptr}}), "模型版本须为文本列表"},
      {Json{{"kind", "deepseek"}}, "模型版本须为文本列表"},
      {with(Json{{"models", {"a", 1}}}), "模型版本须为文本列表"},
      {with(Json{{"models", {std::string(161, 'm')}}}), "文本长度应在 160 字以内"},
      {with(Json{{"models", {" ", ""}}}), "请填写 1 至 30 个模型版本 ID"},
      {with(Json{{"models", thirty_one}}), "请填写 1 至 30 个模型版本 ID"},
      {with(Json{{"rpm", 0}}), "数值应在 1 至 10000 之间"},
      {with(Json{{"rpm", nullptr}}), "数字格式无效"},
      {with(Json{{"concurrency", 9}}), "数值应在 1 至 8 之间"},
      {with(Json{{"minimum", 0}}), "数值应在 1 至 1000000 之间"},
      {with(Json{{"pinned", {" a"}}}), "固定版本必须是本连接已登记的模型 ID"},
      {with(Json{{"pinned", nullptr}}), "固定版本必须是本连接已登记的模型 ID"},
      {with(Json{{"input", "100000.5"}}), "单价无效"},
      {with(Json{{"input", -1}}), "单价无效"},
      {with(Json{{"input", "NaN"}}), "单价无效"},
      {with(Json{{"output", "inf"}}), "单价无效"},
      {with(Json{{"input", "abc"}}), "单价须为数字"},
      {with(Json{{"key", std::string(4097, 'k')}}), "文本长度应在 4096 字以内"},
      {with(Json{{"key", "sk-abc\ndef"}}), "密钥不能包含换行符或空字符"},
      {with(Json{{"key", std::string("sk-a\0b", 6)}}), "密钥不能包含换行符或空字符"},
      {with(Json{{"key", "sk"}, {"clear_key", true}}), "清空密钥与保存新密钥须分别操作"},
      {with(Json{{"clear_key", "true"}}), "清空密钥与保存新密钥须分别操作"},
      {with(Json{{"name", "  "}}), "请填写必填内容"},
      {with(Json{{"name", std::string(121, 'n')}}), "文本长度应在 120 字以内"},
      {with(Json{{"name", std::string("连\0接", 7)}}), "连接名称不能包含换行符或控制字符"},
      {with(Json{{"name", "连接\r\n伪造的一行"}}), "连接名称不能包含换行符或控制字符"},
      {with(Json{{"name", "连\t接"}}), "连接名称不能包含换行符或控制字符"},
      {with(Json{{"name", "连\x7f接"}}), "连接名称不能包含换行符或控制字符"},
      {with(Json{{"name", "连\u0085接"}}), "连接名称不能包含换行符或控制字符"},
      {with(Json{{"reason_mode", "extra"}}), "推理计价方式无效"},
      {with(Json{{"id", 4242}}), "记录不存在或不属于当前项目"},
  };
  // Counted after the accepted save above, so it is the baseline for the refused requests that
  // follow.
  const Json before = value("SELECT count(*) FROM account");
  for (const auto& c : cases) EXPECT_EQ(refuse(c.request), c.message) << c.request;
  // Invisible characters that change how the name is laid out: the
  // bidirectional controls, the line and paragraph separators and the byte
  // order mark, each in the middle of a name.
  for (const char* hidden : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068",
                             "\u2069", "\u200E", "\u200F", "\u061C", "\u2028", "\u2029", "\uFEFF"})
    EXPECT_EQ(refuse(with(Json{{"name", std::string("报告") + hidden + "txt.exe"}})), "连接名称不能包含换行符或控制字符")
        << json::dumps(Json(hidden));
  // Covers both loops: no refused request may have left a row behind.
  EXPECT_EQ(value("SELECT count(*) FROM account"), before);
  // The zero-width joiner of emoji sequences stays.
  const std::string family = "连接\U0001F468\u200D\U0001F469\u200D\U0001F467";
  EXPECT_EQ(value("SELECT name FROM account WHERE id=?", {native(Json{{"name", family}})}), family);
  // The highest price is itself allowed, and a boolean is accepted as rpm although null was
  // refused above.
  EXPECT_NO_THROW(native(Json{{"input", "100000"}, {"rpm", true}}));
  // The address check's own refusal passes through unchanged.
  EXPECT_THROW(save(Json{{"kind", "ollama"}, {"models", {"a"}}, {"base", "no address"}}), pelloran::ModelAddressError);
}

// Walks one connection through the life of its key: set, kept by a blank field, removed by
// clear_key, left absent by an empty field, set again, and kept when a save fails.
TEST_F(Connections, KeysGoThroughTheStagedCommit) {
  const auto id = native(Json{{"key", "  sk-secret  "}});
  // The secrets document is keyed by the account id as text, so the number has to be converted for
  // the lookups.
  const std::string cid = std::to_string(id);
  EXPECT_EQ(db::secrets(), (Json{{cid, "sk-secret"}}));
  const Json reply = save(Json{{"id", id}, {"kind", "deepseek"}, {"models", {"deepseek-chat"}}, {"key", "   "}});
  EXPECT_EQ(reply.dump().find("sk-"), std::string::npos);  // never echoed
  EXPECT_EQ(db::secrets()[cid], "sk-secret");  // blank keeps it
  save(Json{{"id", id}, {"kind", "deepseek"}, {"models", {"deepseek-chat"}}, {"clear_key", true}});
  EXPECT_EQ(db::secrets(), Json::object());
  save(Json{{"id", id}, {"kind", "deepseek"}, {"models", {"deepseek-chat"}}, {"key", ""}});
  EXPECT_EQ(db::secrets(), Json::object());
  // A save that fails after the key was staged leaves the stored key alone.
  save(Json{{"id", id}, {"kind", "deepseek"}, {"models", {"deepseek-chat"}}, {"key", "sk-one"}});
  // The new models list and the key are acceptable here and only the reason mode is bad, so the
  // checks below show that neither good part was saved on its own.
  EXPECT_EQ(refuse(Json{{"id", id}, {"kind", "deepseek"}, {"models", {"x"}}, {"key", "sk-two"},
                        {"reason_mode", "bad"}}),
            "推理计价方式无效");
  EXPECT_EQ(db::secrets()[cid], "sk-one");
  EXPECT_EQ(row(id)["models"], R"(["deepseek-chat"])");
  // After the successful and the failed saves alike, no staging file may remain in the directory.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find("credentials-stage-"), std::string::npos) << entry.path();
}

// An edit rewrites what the form covers and must carry over everything else in the row: the pause,
// the failure count, the timing columns, the per-version prices and the tariff.
TEST_F(Connections, EditsKeepTheRestOfTheRow) {
  const auto id = native(Json{{"input", 1}, {"models", {"deepseek-chat", "deepseek-reasoner"}}});
  // Written straight to the table, because these values have to be in place before the edit for
  // their survival to mean anything.
  write([&](db::Conn& c) {
    c.execute("UPDATE account SET paused=1,failures=3,not_before=5.5,last_call=7.25,prices=? WHERE id=?",
              {R"({"input":1.0,"by_model":{"deepseek-chat":{"input":3.0}},"tariff":{"unit":"x"},"reason_mode":"included"})",
               id});
    return Json();
  });
  // Kind and address stay the same in the edit, so the identity of the binding has to stay the
  // same too.
  const Json b_before = value("SELECT identity FROM account_binding WHERE account=?", {id});
  save(Json{{"id", id}, {"name", "新名"}, {"kind", "deepseek"}, {"models", {"deepseek-chat"}},
            {"output", 2}});
  const Json r = row(id);
  EXPECT_EQ(r["name"], "新名");
  EXPECT_EQ(r["paused"], 1);
  EXPECT_EQ(r["failures"], 3);
  EXPECT_EQ(r["not_before"], 5.5);
  EXPECT_EQ(r["last_call"], 7.25);
  // The old input price of 1.0 is gone because the edit sent only output, while by_model and the
  // tariff are carried over. The comparison is on text, so it also fixes the key order.
  EXPECT_EQ(r["prices"],
            R"({"output":2.0,"by_model":{"deepseek-chat":{"input":3.0}},"tariff":{"unit":"x"},"reason_mode":"included"})");
  EXPECT_EQ(value("SELECT identity FROM account_binding WHERE account=?", {id}), b_before);

  // A new connection has no by_model key, and its first edit adds an empty one.
  const auto plain = native();
  save(Json{{"id", plain}, {"kind", "deepseek"}, {"models", {"deepseek-chat"}}});
  EXPECT_EQ(row(plain)["prices"], R"({"by_model":{},"reason_mode":"included"})");
}

// The first refusal changes only the address. The second keeps the address and changes only the
// kind, from the default compatible to ollama.
TEST_F(Connections, KindAndAddressNeverChange) {
  const auto id = save(Json{{"models", {"m"}}, {"base", "https://a.example.com"}})["id"];
  const std::string moved = "接入地址或协议变更，请新增一个连接，历史任务保留原地址";
  EXPECT_EQ(refuse(Json{{"id", id}, {"models", {"m"}}, {"base", "https://b.example.com"}}), moved);
  EXPECT_EQ(refuse(Json{{"id", id}, {"kind", "ollama"}, {"models", {"m"}}, {"base", "https://a.example.com"}}), moved);
  // The comparison is made on the cleaned address, so a trailing slash does not count as a move.
  EXPECT_NO_THROW(save(Json{{"id", id}, {"models", {"m"}}, {"base", "https://a.example.com/"}}));
}

TEST_F(Connections, DatedPresetsArePinnedWhenTheyJoin) {
  // No pins are sent. The dated version is pinned because a new connection has no earlier models,
  // and plain gpt-5 is left out because it is not a dated preset.
  const auto id = save(Json{{"kind", "openai"}, {"models", {"gpt-5", "gpt-5-2025-08-07"}}})["id"];
  Json limits = DEFAULT_LIMITS;
  limits["pinned"] = Json::array({"gpt-5-2025-08-07"});
  EXPECT_EQ(row(id)["limits"], db::dump(limits));
  // An edit that drops the dated version from pinned keeps it unpinned; a new dated one is appended.
  const Json reply = save(Json{{"id", id}, {"kind", "openai"}, {"pinned", {"gpt-5"}},
                               {"models", {"gpt-5", "gpt-5-2025-08-07", "gpt-4.1-2025-04-14"}}});
  // gpt-5 is pinned because the request says so. gpt-5-2025-08-07 was already registered, so it is
  // not pinned again, and gpt-4.1-2025-04-14 is new and goes to the end.
  EXPECT_EQ(reply["pinned"], (Json{"gpt-5", "gpt-4.1-2025-04-14"}));
}

TEST(IncludeNewSnapshots, Rules) {
  using catalog::include_new_snapshots;
  // gpt-5 is a preset but not a snapshot, and "custom" is not in the catalogue, so one id of three
  // is pinned.
  EXPECT_EQ(include_new_snapshots("openai", Json::array(), Json{"gpt-5", "gpt-5-2025-08-07", "custom"}, Json::array()),
            Json::array({"gpt-5-2025-08-07"}));
  // An id that was there before is left unpinned, even though it is a snapshot.
  EXPECT_EQ(include_new_snapshots("openai", Json{"gpt-5-2025-08-07"}, Json{"gpt-5-2025-08-07"}, Json::array()),
            Json::array());
  // The same dated id is not added for a kind without that preset. The given pins still come back,
  // with the repeated "x" removed.
  EXPECT_EQ(include_new_snapshots("compatible", Json::array(), Json{"gpt-5-2025-08-07"}, Json{"x", "y", "x"}),
            (Json{"x", "y"}));
  // Pins are not checked against the selection, so "gone" stays, and a snapshot that is already
  // pinned is not listed twice.
  EXPECT_EQ(include_new_snapshots("openai", Json::array(), Json{"gpt-5-2025-08-07"}, Json{"gone", "gpt-5-2025-08-07"}),
            (Json{"gone", "gpt-5-2025-08-07"}));
}

class Presets : public Connections {};

TEST_F(Presets, AddsPickedVersions) {
  const auto id = save(Json{{"kind", "openai"}, {"models", {"gpt-5"}}, {"rpm", 7}})["id"];
  // " gpt-5 " trims to the registered id and the empty pick is dropped, so two versions are added.
  // Only the dated one is pinned; o3 is not.
  const Json reply = add_preset_models(Json{{"account", id}, {"models", {" gpt-5 ", "gpt-5-2025-08-07", "o3", ""}}});
  EXPECT_EQ(reply, (Json{{"models", {"gpt-5", "gpt-5-2025-08-07", "o3"}}, {"pinned", {"gpt-5-2025-08-07"}}}));
  // The limits are read and written back whole, so an rpm set earlier must survive.
  EXPECT_EQ(doc(id, "limits")["rpm"], 7);
  EXPECT_EQ(doc(id, "models"), reply["models"]);
  // Already registered ids change nothing.
  EXPECT_EQ(add_preset_models(Json{{"account", id}, {"models", {"o3"}}}), reply);
}

TEST_F(Presets, LimitsWithoutPinnedGainIt) {
  const auto id = native();
  write([&](db::Conn& c) {
    // Strips the stored limits down to one key. Adding a preset must create an empty pinned list
    // without filling in the other defaults.
    c.execute("UPDATE account SET limits='{\"rpm\":3}' WHERE id=?", {id});
    return Json();
  });
  add_preset_models(Json{{"account", id}, {"models", {"deepseek-reasoner"}}});
  EXPECT_EQ(row(id)["limits"], R"({"rpm":3,"pinned":[]})");
}

TEST_F(Presets, Refusals) {
  const auto id = native();
  Json twenty_eight = Json::array();
  // The ids m0 to m24 make 25, and the three presets after them bring the list to 28.
  for (int i = 0; i < 25; ++i) twenty_eight.push_back("m" + std::to_string(i));
  for (const char* preset : {"gpt-5", "o3", "gpt-4.1"}) twenty_eight.push_back(preset);
  const auto big = save(Json{{"kind", "openai"}, {"models", twenty_eight}})["id"];
  // Three of the five are registered already: 28 + 2 fits.
  EXPECT_NO_THROW(add_preset_models(Json{{"account", big}, {"models", {"gpt-5", "o3", "gpt-4.1", "gpt-5.1", "gpt-5-mini"}}}));
  EXPECT_EQ(doc(big, "models").size(), 30u);
  // The first connection is now full at 30, so the case that goes over the limit needs a fresh
  // one: 28 plus three new versions is 31.
  const auto big2 = save(Json{{"kind", "openai"}, {"models", twenty_eight}})["id"];
  struct Case {
    Json request;
    std::string message;
  };
  // A list of blanks is treated like an empty list because blanks are dropped before the check. In
  // the mixed case deepseek-chat is valid, yet gpt-5 beside it refuses the whole request.
  const Case cases[] = {
      {Json{{"account", id}, {"models", {" ", ""}}}, "请选择要加入连接的预置版本"},
      {Json{{"account", id}, {"models", Json::array()}}, "请选择要加入连接的预置版本"},
      {Json{{"account", id}, {"models", "deepseek-chat"}}, "模型版本须为文本列表"},
      {Json{{"account", 4242}, {"models", {"deepseek-chat"}}}, "记录不存在或不属于当前项目"},
      {Json{{"account", id}, {"models", {"deepseek-chat", "gpt-5"}}}, "所选版本不在此平台的预置目录中"},
      {Json{{"account", big2}, {"models", {"gpt-5.1", "gpt-5-mini", "gpt-5-2025-08-07"}}}, "每个连接最多可登记 30 个模型版本"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of<ValueError>([&] { add_preset_models(c.request); }), c.message) << c.request;
  // Even the connection's own registered "m" is refused, since a compatible connection has no
  // presets to pick from.
  const auto compat = save(Json{{"models", {"m"}}, {"base", "https://a.example.com"}})["id"];
  EXPECT_EQ(error_of<ValueError>([&] { add_preset_models(Json{{"account", compat}, {"models", {"m"}}}); }),
            "所选版本不在此平台的预置目录中");
  // A missing key raises a KeyError with the quoted key name, not a ValueError with a message for
  // the user.
  EXPECT_EQ(error_of<KeyError>([&] { add_preset_models(Json{{"models", {"m"}}}); }), "'account'");
  EXPECT_EQ(doc(big2, "models").size(), 28u);
}

class Prices : public Connections {
 protected:
  // Gives null when the version has no entry, which lets a test tell a removed entry from an empty
  // one.
  Json entry(const Json& id) {
    // Held by value because doc returns a temporary, and a reference into it would dangle after
    // this line.
    const Json by_model = doc(id, "prices")["by_model"];
    return by_model.contains("deepseek-chat") ? by_model["deepseek-chat"] : Json();
  }
  void price(const Json& id, Json extra) {
    extra["account"] = id;
    extra["model"] = "deepseek-chat";
    EXPECT_EQ(model_price(extra), (Json{{"ok", true}}));
  }
};

TEST_F(Prices, EntriesAreReplacedWhole) {
  const auto id = native(Json{{"input", 1}});
  price(id, Json{{"input", 0}, {"output", "0"}, {"search", "100000"}});
  // The connection's own input price of 1.0 is untouched, while the version has its own input of
  // 0.0. Zero is a real price here, not an unset one.
  EXPECT_EQ(doc(id, "prices"),
            json::parse(R"({"input":1.0,"reason_mode":"included","by_model":{"deepseek-chat":{"input":0.0,"output":0.0,"search":100000.0}}})"));
  price(id, Json{{"output", 2}});
  EXPECT_EQ(entry(id), json::parse(R"({"output":2.0})"));
  // The blank input counts as unset, and the output price from the previous call goes because the
  // entry is replaced.
  price(id, Json{{"reason_mode", "separate_extra"}, {"input", ""}});
  EXPECT_EQ(entry(id), json::parse(R"({"reason_mode":"separate_extra"})"));
  // With nothing set, the version's entry is removed, but by_model itself stays as an empty
  // object.
  price(id, Json::object());
  EXPECT_TRUE(entry(id).is_null());
  EXPECT_EQ(doc(id, "prices")["by_model"], Json::object());
}

// The tariff cannot be sent with these requests, so it is planted in the table. It must outlast
// both a new price, which drops the old input, and a request that clears the prices.
TEST_F(Prices, TariffsSurvive) {
  const auto id = native();
  write([&](db::Conn& c) {
    c.execute("UPDATE account SET prices=? WHERE id=?",
              {R"({"reason_mode":"included","by_model":{"deepseek-chat":{"input":1.0,"tariff":{"t":1}}}})", id});
    return Json();
  });
  price(id, Json{{"output", 3}});
  EXPECT_EQ(entry(id), json::parse(R"({"output":3.0,"tariff":{"t":1}})"));
  price(id, Json::object());
  EXPECT_EQ(entry(id), json::parse(R"({"tariff":{"t":1}})"));
}

TEST_F(Prices, Refusals) {
  const auto id = native();
  // Each connection has a version the other lacks, so the first two cases show that registration
  // is checked per account.
  const auto other = save(Json{{"kind", "openai"}, {"models", {"gpt-5"}}})["id"];
  // Stores a price first, so the comparison after the loop would notice an entry that was
  // overwritten or erased.
  price(id, Json{{"input", 5}});
  const Json before = row(id)["prices"];
  struct Case {
    Json request;
    std::string message;
  };
  const Case cases[] = {
      {Json{{"account", id}, {"model", "gpt-5"}}, "模型未登记"},
      {Json{{"account", other}, {"model", "deepseek-chat"}}, "模型未登记"},
      {Json{{"account", 4242}, {"model", "deepseek-chat"}}, "记录不存在或不属于当前项目"},
      {Json{{"account", id}, {"model", " "}}, "请填写必填内容"},
      {Json{{"account", id}, {"model", "deepseek-chat"}, {"input", "100000.5"}}, "单价无效"},
      {Json{{"account", id}, {"model", "deepseek-chat"}, {"input", "-1"}}, "单价无效"},
      {Json{{"account", id}, {"model", "deepseek-chat"}, {"input", "NaN"}}, "单价无效"},
      {Json{{"account", id}, {"model", "deepseek-chat"}, {"input", "inf"}}, "单价无效"},
      {Json{{"account", id}, {"model", "deepseek-chat"}, {"input", 1}, {"reason_mode", "extra"}}, "推理计价方式无效"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<ValueError>([&] { model_price(c.request); }), c.message) << c.request;
  EXPECT_EQ(row(id)["prices"], before);
  EXPECT_EQ(error_of<KeyError>([&] { model_price(Json{{"account", id}}); }), "'model'");
  EXPECT_EQ(error_of<KeyError>([&] { model_price(Json{{"model", "x"}}); }), "'account'");
  // A price of the wrong type is a TypeError, so it cannot share the table of ValueError cases.
  EXPECT_THROW(model_price(Json{{"account", id}, {"model", "deepseek-chat"}, {"input", Json::array()}}), TypeError);
}

class Judge : public Connections {};

TEST_F(Judge, SetAndClear) {
  const auto p = project();
  const auto id = native();
  // The padded model name must be trimmed before it is looked up and stored.
  EXPECT_EQ(judge_config(Json{{"p", p}, {"account", id}, {"model", " deepseek-chat "}}),
            (Json{{"ok", true}}));
  EXPECT_EQ(rows("SELECT judge,judge_model FROM project WHERE id=?", {p})[0],
            (Json{{"judge", id}, {"judge_model", "deepseek-chat"}}));
  EXPECT_NO_THROW(judge_config(Json{{"p", p}, {"account", id}, {"model", "deepseek-chat"}}));
  // Each round sets the judge again first, so every empty form of account has something to clear.
  // The unregistered model "whatever" is accepted because it is not read when the account is
  // empty.
  for (const Json& none : {Json(nullptr), Json(0), Json(""), Json(false)}) {
    judge_config(Json{{"p", p}, {"account", id}, {"model", "deepseek-chat"}});
    judge_config(Json{{"p", p}, {"account", none}, {"model", "whatever"}});
    EXPECT_EQ(rows("SELECT judge,judge_model FROM project WHERE id=?", {p})[0],
              (Json{{"judge", nullptr}, {"judge_model", ""}}));
  }
  judge_config(Json{{"p", p}});
  EXPECT_TRUE(value("SELECT judge FROM project WHERE id=?", {p}).is_null());
}

TEST_F(Judge, Refusals) {
  const auto p = project();
  const auto id = native();
  struct Case {
    Json request;
    std::string message;
  };
  // An empty array or object is refused as a malformed id and does not clear the judge as null or
  // 0 would. A missing model counts as a blank required field.
  const Case cases[] = {
      {Json{{"p", p}, {"account", id}, {"model", "gpt-5"}}, "请选择已登记的判定模型"},
      {Json{{"p", p}, {"account", id}}, "请填写必填内容"},
      {Json{{"p", p}, {"account", 4242}, {"model", "deepseek-chat"}}, "记录不存在或不属于当前项目"},
      {Json{{"p", 4242}}, "记录不存在或不属于当前项目"},
      {Json{{"p", demo()}}, "演示项目为只读，请创建自己的监控项目"},
      {Json{{"p", p}, {"account", Json::array()}}, "数字格式无效"},
      {Json{{"p", p}, {"account", Json::object()}}, "数字格式无效"},
  };
  // Gives the project a judge first, so the check after the loop can show that the refusals left
  // it in place.
  judge_config(Json{{"p", p}, {"account", id}, {"model", "deepseek-chat"}});
  for (const auto& c : cases) EXPECT_EQ(error_of<ValueError>([&] { judge_config(c.request); }), c.message) << c.request;
  EXPECT_EQ(value("SELECT judge FROM project WHERE id=?", {p}), id) << "a refused request changes nothing";
  EXPECT_EQ(error_of<KeyError>([&] { judge_config(Json::object()); }), "'p'");
}

}  // namespace
}  // namespace tav::testing
