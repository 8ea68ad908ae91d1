// The meter's pure parts: token ranges, price tables, cost bounds (with the
// worked examples), call spacing, the stop test and the search observation.
#include <gtest/gtest.h>

#include "metering/meter.h"
#include "tests/support/testing.h"

namespace tav::meter {
namespace {

Json J(const char* text) { return json::parse(text); }

// Joins the names in the order bounds() found them, so the expected strings depend on its part
// order.
std::string missing_of(const Bounds& b) {
  std::string s;
  for (const auto& m : b.missing) s += (s.empty() ? "" : ",") + m;
  return s;
}

// Lengths 24, 25 and 26 straddle the input floor: half of 25 rounds down to 12, and 26 is the
// first to rise above it, to 13. The thinking cases show that "default", "off" and even "ON" keep
// the 1200 ceiling.
TEST(MeterTokenRange, FollowsTheFixedRule) {
  struct Case {
    const char* cfg;
    std::int64_t length;
    TokenRange expected;
  } cases[] = {
      {"{}", 0, {12, 80, 250, 1200}},
      {"{}", 24, {12, 104, 250, 1200}},
      {"{}", 25, {12, 105, 250, 1200}},
      {"{}", 26, {13, 106, 250, 1200}},
      {R"({"thinking":"on"})", 100, {50, 180, 250, 2400}},
      {R"({"thinking":"default"})", 100, {50, 180, 250, 1200}},
      {R"({"thinking":"off"})", 100, {50, 180, 250, 1200}},
      {R"({"thinking":"ON"})", 100, {50, 180, 250, 1200}},
  };
  for (const auto& c : cases) EXPECT_EQ(token_range(J(c.cfg), c.length), c.expected) << c.cfg << " " << c.length;
}

TEST(MeterBounds, PricesEachPartOfTheCall) {
  // The two tables differ only in reason_mode. With thinking on both reach 0.00036 + 0.0192 + 0.02
  // + 0.0384 = 0.07796, but the second drops the 0.002 of certain output from the lower bound.
  const char* full = R"({"input":2,"output":8,"search":0.01,"reasoning":16,"reason_mode":"separate_extra"})";
  const char* in_output = R"({"input":2,"output":8,"search":0.01,"reasoning":16,"reason_mode":"separate_in_output"})";
  struct Case {
    const char* cfg;
    const char* prices;
    // When set, this replaces the range derived from the length: 10 to 1000 input and 20 to 2000
    // output tokens at a price of 1 give 0.00003 to 0.003. An all-zero history needs no prices, so
    // nothing is missing even with an empty table.
    std::optional<TokenRange> history;
    double low, high;
    const char* missing;
  } cases[] = {
      // the worked example and its variants
      {R"({"thinking":"on","mode":"auto"})", full, std::nullopt, 0.0021, 0.07796, ""},
      {R"({"thinking":"on","mode":"auto"})", in_output, std::nullopt, 0.0001, 0.07796, ""},
      {R"({"thinking":"off","mode":"auto"})", in_output, std::nullopt, 0.0021, 0.00036 + 0.0096 + 0.02, ""},
      {R"({"thinking":"on","mode":"off"})", R"({"input":2,"output":8})", std::nullopt, 0.0021, 0.00036 + 0.0192, ""},
      {"{}", R"({"input":2,"output":8})", std::nullopt, 0.0021, 0.00036 + 0.0096, ""},
      {R"({"mode":"force"})", R"({"output":8})", std::nullopt, 0.002, 0.0096, "input,search"},
      {"{}", "{}", TokenRange{0, 0, 0, 0}, 0, 0, ""},
      {R"({"mode":"off"})", R"({"input":0,"output":0})", std::nullopt, 0, 0, ""},
      {"{}", R"({"input":1,"output":1})", TokenRange{10, 1000, 20, 2000}, 0.00003, 0.003, ""},
      {R"({"thinking":"on"})", R"({"input":1,"output":1,"reason_mode":"separate_extra"})", std::nullopt, 0.0003,
       0.00018 + 0.0024, "reasoning"},
  };
  for (const auto& c : cases) {
    // The length is 100 throughout, which means 50 to 180 input tokens wherever no history is
    // given.
    Bounds b = bounds(J(c.cfg), 100, J(c.prices), c.history);
    EXPECT_NEAR(b.low, c.low, 1e-12) << c.cfg << " " << c.prices;
    EXPECT_NEAR(b.high, c.high, 1e-12) << c.cfg << " " << c.prices;
    // A price of 0 is still a price and is not missing. A forced search with only an output price
    // lists input and search, and its bounds hold the output alone.
    EXPECT_EQ(missing_of(b), c.missing) << c.cfg << " " << c.prices;
  }
  // A numeric string is refused, not converted.
  EXPECT_EQ(testing::error_of<TypeError>([] { bounds(Json::object(), 10, J(R"({"input":"2","output":1})")); }),
            "连接单价格式无效");
}

TEST(MeterPricesFor, LaysTheModelsEntryOverTheConnections) {
  // The m1 entry overrides output and adds tariff, which the connection lacks; input shows through
  // from below.
  Json stored = J(R"({"input":1,"output":2,"by_model":{"m1":{"output":5,"tariff":{"unit":1000}}}})");
  struct Case {
    // Held as Json so that a case can give the table either as an object or as its text.
    Json prices;
    const char* model;
    const char* expected;
  } cases[] = {
      {stored, "m1", R"({"input":1,"output":5,"tariff":{"unit":1000}})"},
      {stored, "m2", R"({"input":1,"output":2})"},
      {stored.dump(), "m1", R"({"input":1,"output":5,"tariff":{"unit":1000}})"},
      {Json::object(), "m", "{}"},
  };
  for (const auto& c : cases) {
    // The whole table is compared as text, which also shows that by_model itself never reaches the
    // result.
    EXPECT_EQ(json::dump(prices_for(Json{{"prices", c.prices}}, c.model)), c.expected) << c.model;
  }
  // One bad shape at each level: the model's entry, the by_model table and the whole price table.
  // The null entry is refused because it belongs to the model asked for; entries of other models
  // are not looked at.
  for (const char* bad : {R"({"by_model":{"m":null}})", R"({"by_model":[]})", "[]"}) {
    EXPECT_EQ(testing::error_of<TypeError>([&] { prices_for(Json{{"prices", J(bad)}}, "m"); }), "连接单价格式无效")
        << bad;
  }
  // Text that is not JSON fails while being parsed, so the error differs from the bad-price one
  // and only its presence is checked.
  EXPECT_NE(testing::error_of<ValueError>([] { prices_for(Json{{"prices", "{"}}, "m"); }), "<no error>");
}

// The spacing is the larger of 60/rpm and 1/qps: rpm 120 alone would allow 0.5 s, but qps 1 makes
// it 1 s. A qps of 0 sets no spacing.
TEST(MeterInterval, TakesTheLongerSpacing) {
  struct Case {
    const char* limit;
    double expected;
  } cases[] = {
      {R"({"rpm":30})", 2.0}, {R"({"rpm":30,"qps":1})", 2.0}, {R"({"rpm":120,"qps":1})", 1.0},
      {R"({"rpm":60,"qps":0})", 1.0}, {R"({"rpm":6000,"qps":4})", 0.25},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(interval(J(c.limit)), c.expected) << c.limit;
  // rpm is required even when qps could supply a spacing.
  EXPECT_EQ(testing::error_of<KeyError>([] { interval(J(R"({"qps":1})")); }), "'rpm'");
  // A zero rpm is an error, not an endless wait.
  EXPECT_THROW(interval(J(R"({"rpm":0})")), std::domain_error);
}

TEST(MeterCheckStop, RaisesOnlyOnASetSignal) {
  StopEvent stop;
  // A null signal means the caller cannot be stopped, and the check passes.
  EXPECT_NO_THROW(check_stop(nullptr));
  EXPECT_NO_THROW(check_stop(&stop));
  stop.set();
  EXPECT_THROW(check_stop(&stop), Stopping);
}

// A mode of "off" wins over whatever the details report. Otherwise a basis at the top level comes
// before the one inside usage, and channel-specific counts such as the qwen plugin's are read when
// neither states one.
TEST(MeterSearchObservation, PrefersWhatTheDetailsState) {
  struct Case {
    const char* config;
    const char* details;
    // Empty means the number of searches is unknown, which is kept apart from a known 0. A count
    // of true is not a number, so that case ends up unknown too.
    std::optional<std::int64_t> count;
    const char* basis;
  } cases[] = {
      {R"({"mode":"off","channel":"qwen"})", R"({"usage":{"search_calls":3,"search_basis":"reported"}})", 0, "off"},
      {R"({"mode":"auto","channel":"x"})",
       R"({"search_basis":"unreported","usage":{"search_calls":3,"search_basis":"reported"}})", std::nullopt,
       "unreported"},
      {R"({"mode":"auto","channel":"x"})",
       R"({"search_basis":"reported","usage":{"search_calls":2,"search_basis":"reported"}})", 2, "reported"},
      {R"({"mode":"auto","channel":"x"})", R"({"search_basis":"off","usage":{}})", 0, "off"},
      {R"({"mode":"auto","channel":"x"})", R"({"search_basis":"trigger","search_calls":true})", std::nullopt,
       "unreported"},
      {R"({"mode":"auto","channel":"qwen"})", R"({"usage":{"plugins":{"search":{"count":4}}}})", 4, "trigger"},
      {R"({"mode":"auto","channel":"doubao"})", R"({"usage":"nonsense"})", std::nullopt, "unreported"},
      {R"({"channel":"x"})", R"({"usage":{"search_basis":"reported","search_calls":1}})", 1, "reported"},
  };
  for (const auto& c : cases) {
    auto got = search_observation(J(c.config), J(c.details));
    // Compares the optionals themselves, so an unknown count cannot pass for 0.
    EXPECT_EQ(got.count, c.count) << c.details;
    EXPECT_EQ(got.basis, c.basis) << c.details;
  }
}

}  // namespace
}  // namespace tav::meter
