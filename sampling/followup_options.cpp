// Validation of follow-up plan requests and the digest that fingerprints
// quotes and launch requests (see sampling/followup.h). Pure: every request
// value is outside input and is checked here before anything reads it.
#include <cmath>
#include <string>

#include "base/digest.h"
#include "base/errors.h"
#include "base/num.h"
#include "base/text.h"
#include "sampling/followup.h"

namespace tav::followup {

// Normalises a plan request into one object with a fixed set of keys, and hashes such objects.
// options sends each number through integer or money, which accept text as well as JSON numbers
// and throw ValueError on the first bad value, so the order of its calls decides which error the
// user sees. prepare and launch use digest to tell whether a quote or request is still the same.
std::int64_t integer(const Json& value, std::int64_t lo, std::int64_t hi, const std::string& name) {
  auto refuse = [&]() {
    return ValueError(name + "须为 " + std::to_string(lo) + " 至 " + std::to_string(hi) + " 的整数");
  };
  std::int64_t v = 0;
  if (value.is_string()) {
    std::string t = text::strip(value.get_ref<const std::string&>());
    // At most 16 digits cannot overflow 64 bits in the loop below. Leading zeros count towards the
    // length.
    if (t.empty() || t.size() > 16) throw refuse();
    for (char ch : t) {
      if (ch < '0' || ch > '9') throw refuse();
      v = v * 10 + (ch - '0');
    }
  } else if (auto n = json::as_int(value)) {
    v = *n;
  } else {
    throw refuse();
  }
  if (v < lo || v > hi) throw refuse();
  return v;
}

double money(const Json& value) {
  constexpr const char* INVALID = "请输入有效的任务预算";
  // Has to precede the truthiness test, or false would pass as a budget of 0.
  if (value.is_boolean()) throw ValueError(INVALID);
  double amount = 0.0;
  if (!json::truthy(value)) {
    amount = 0.0;
  } else if (json::is_number(value)) {
    amount = value.get<double>();
  } else if (value.is_string()) {
    auto parsed = parse_float(value.get_ref<const std::string&>());
    if (!parsed) throw ValueError(INVALID);
    amount = *parsed;
  } else {
    throw ValueError(INVALID);
  }
  // NaN compares false with both limits, so without isfinite it would be accepted.
  if (!std::isfinite(amount) || amount < 0 || amount > 100000000.0) throw ValueError("预算应在 0 至 1 亿元之间");
  return amount;
}

namespace {
// The request's value of `key`, or `dflt` when the key is absent (a key
// present with null stays null).
Json given(const Json& d, const char* key, const Json& dflt) {
  return d.is_object() && d.contains(key) ? d.at(key) : dflt;
}
}  // namespace

Json options(const Json& d) {
  std::int64_t rounds = integer(given(d, "rounds", 3), 1, 100, "首批轮数");
  Json automatic = given(d, "automatic", false);
  if (!automatic.is_boolean()) throw ValueError("自动加测开关无效");
  bool is_auto = automatic.get<bool>();
  double budget = money(given(d, "budget", 0));
  // A fixed plan keeps both equal to rounds, which leaves checkpoints with a single look.
  std::int64_t max_rounds = rounds, batch = rounds;
  Json tolerance = nullptr;
  if (is_auto) {
    // The lower limit is rounds itself, so the maximum cannot fall below the first batch.
    max_rounds = integer(given(d, "maxRounds", rounds), rounds, 100, "最大轮数");
    batch = integer(given(d, "batchSize", rounds), 1, 100, "每批轮数");
    tolerance = integer(given(d, "tolerance", 15), 1, 50, "目标半宽（百分点）");
  }
  // The null default is refused by integer, which makes the sample a required key.
  std::int64_t sample = integer(given(d, "sample", nullptr), 1, 9007199254740991LL, "来源样本");
  std::int64_t gap = integer(given(d, "gap", 0), 0, 525600, "间隔分钟");
  // Values are stored in their parsed form, so a budget of 100 and one of "100" give the same
  // digest.
  return Json{{"sample", sample},  {"rounds", rounds},        {"gap", gap},
              {"budget", budget},  {"automatic", is_auto},    {"maxRounds", max_rounds},
              {"batchSize", batch}, {"tolerance", tolerance}};
}

std::string digest(const Json& value) {
  json::Style canonical;
  canonical.sort_keys = true;
  return digest::sha256_hex(json::write(value, canonical));
}

}  // namespace tav::followup
