// The connection test: one fixed short question through the same door that
// sampling uses, admitted and metered outside the sampling queue, and one
// probe_result row per test that got past the settings step.
#include <atomic>

#include "base/errors.h"
#include "base/request.h"
#include "base/text.h"
#include "metering/meter.h"
#include "models/adapters.h"
#include "models/thinking.h"
#include "store/db.h"

namespace tav::adapters {
namespace {

constexpr const char* QUESTION = "请回复“连接成功”。";
constexpr std::int64_t SHOWN = 240;  // code points of the answer and of a stored error

// A test waits on its service for up to the reply ceiling while it holds a
// request slot of the server: only a few run at once, so tests of a slow
// connection never take the slots the workspace needs.
constexpr int PROBES_AT_ONCE = 4;
std::atomic<int> g_probes{0};

class ProbePlace {
 public:
  ProbePlace() {
    if (g_probes.fetch_add(1) >= PROBES_AT_ONCE) {
      --g_probes;
      throw Busy("连接测试过多，请等当前测试结束后重试");
    }
  }
  ~ProbePlace() { --g_probes; }
  ProbePlace(const ProbePlace&) = delete;
  ProbePlace& operator=(const ProbePlace&) = delete;
};

// A request value that settings() takes as text; one of another kind can
// never be a registered model or an allowed mode, so it gets that refusal.
std::string text_field(const Json& d, const char* key, const char* fallback, const char* refusal) {
  if (!d.contains(key)) return fallback;
  const Json& v = d[key];
  if (!v.is_string()) throw ValueError(refusal);
  return v.get<std::string>();
}

}  // namespace

Json probe(const Json& d, StopEvent* stop) {
  const Json& id = request::checked_id(json::need(d, "account"));
  const Json& requested_model = json::need(d, "model");
  const Json account = db::db(false, [&](db::Conn& c) { return db::one(c, "SELECT * FROM account WHERE id=?", {id}); });
  if (!requested_model.is_string()) throw ValueError("模型版本未登记在此接口中");
  const std::string net = text_field(d, "net", "off", "联网或推理配置无效");
  const std::string think = text_field(d, "think", "default", "联网或推理配置无效");
  const Json config = settings(account, requested_model.get<std::string>(), net, think);
  const ProbePlace place;

  const std::string question = QUESTION;
  auto record = [&](const std::string& sql, const db::Args& tail) {
    db::Args args{account["id"], db::now(), config["model"], config["mode"], config["thinking"]};
    args.insert(args.end(), tail.begin(), tail.end());
    db::db(true, [&](db::Conn& c) { c.execute(sql, args); });
  };

  auto failed = [&](const std::exception& e) {
    record("INSERT INTO probe_result(account,at,model,net,think,actual,observed,error) VALUES(?,?,?,?,?,'','{}',?)",
           {text::slice(e.what(), 0, SHOWN)});
  };
  Json reply = Json::object();
  try {
    providers::Answer answer = meter::auxiliary(
        account, config, question, meter::CONNECTION_TEST, [&] { return ask(account, config, question); },
        std::nullopt, std::nullopt, meter::AuxiliaryOptions{stop});
    const Json evidence = thinking::evidence(answer.details);
    const Json& state = evidence["state"];
    reply["actual"] = text::sanitize(text::slice(answer.model, 0, providers::MODEL_LIMIT));
    reply["answer"] = text::slice(answer.text, 0, SHOWN);
    reply["net"] = answer.net;
    reply["thinking"] = state == "reported" ? Json(true) : state == "zero" ? Json(false) : Json(nullptr);
    reply["reasoning_tokens"] = evidence["tokens"];
  } catch (const ValueError& e) {
    failed(e);
    throw;
  } catch (const providers::ProviderError& e) {
    failed(e);
    throw;
  }
  Json observed{{"net", reply["net"]}, {"thinking", reply["thinking"]}, {"reasoning_tokens", reply["reasoning_tokens"]}};
  record("INSERT INTO probe_result(account,at,model,net,think,actual,observed,error) VALUES(?,?,?,?,?,?,?,'')",
         {reply["actual"], db::dump(observed)});
  return reply;
}

}  // namespace tav::adapters
