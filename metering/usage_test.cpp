// Usage token counts, receipts, custom tariffs and the charge step of a
// settled call, as tables of usage objects and their expected readings.
#include <gtest/gtest.h>

#include <limits>

#include "metering/usage.h"

namespace tav::usage {
namespace {

// Runs the pure functions of tav::usage over tables of JSON input and expected output, without a
// database. Token counts are read from a usage object, and a charge comes from the provider's
// receipt, from a custom tariff or from a fallback amount; annotate() puts these steps together on
// a record, and saved_charge() reads the result back later. Most results are compared as dumped
// text, so 5 and 5.0 are different answers and key order matters.
Json J(const char* text) { return json::parse(text); }

// Exact comparison that also tells an integer from a float.
std::string shown(const Json& v) { return json::dump(v); }

// A count can have several names, and the first usable value wins. Text, booleans, negative
// numbers and oversized figures are passed over, not converted: with prompt_tokens "12" and
// input_tokens 7 the input is 7. Zero is a real count and does not fall through to the next name.
TEST(UsageTokens, ReadsEveryNamingScheme) {
  // The largest figure accepted in the table is 7999999999999, and 8000000000000 is already
  // refused. The limit is on what is reported, not on the sum worked out here, so 7999999999999
  // plus 1 still gives a total of 8000000000000.
  struct Case {
    // Reasoning is looked for at the top level first, then in output_tokens_details, then in
    // completion_tokens_details. A top-level 0 therefore wins over a nested 7, and a details
    // object without the count lets the next one answer.
    const char* usage;
    // A usable reported total is taken as it is. Otherwise it is input plus output, plus tool-use
    // tokens, plus reasoning when reasoning_extra is exactly true: 10 + 5 + 4 + 2 = 21. If
    // reasoning comes on top but its count is unknown, or input or output is absent, the total is
    // null and not a figure that is too low.
    const char* expected;  // [input, output, reasoning, total]
  } cases[] = {
      {"{}", "[null,null,null,null]"},
      {R"({"prompt_tokens":10,"completion_tokens":5})", "[10,5,null,15]"},
      {R"({"input_tokens":10,"output_tokens":5,"output_tokens_details":{"reasoning_tokens":3},"total_tokens":20})",
       "[10,5,3,20]"},
      {R"({"output_tokens_details":{"x":1},"completion_tokens_details":{"reasoning_tokens":2}})",
       "[null,null,2,null]"},
      {R"({"output_tokens_details":{"reasoning_tokens":1},"completion_tokens_details":{"reasoning_tokens":2}})",
       "[null,null,1,null]"},
      {R"({"reasoning_tokens":0,"output_tokens_details":{"reasoning_tokens":7}})", "[null,null,0,null]"},
      {R"({"output_tokens_details":null,"completion_tokens_details":[1]})", "[null,null,null,null]"},
      {R"({"prompt_tokens":"12","input_tokens":7})", "[7,null,null,null]"},
      {R"({"prompt_tokens":true})", "[null,null,null,null]"},
      {R"({"prompt_tokens":-1})", "[null,null,null,null]"},
      {R"({"prompt_tokens":1e20})", "[null,null,null,null]"},
      {R"({"prompt_tokens":0,"completion_tokens":0})", "[0,0,null,0]"},
      {R"({"total_tokens":12.0})", "[null,null,null,12.0]"},
      {R"({"input_tokens":10,"output_tokens":5,"reasoning_tokens":4,"reasoning_extra":true,"total_tool_use_tokens":2})",
       "[10,5,4,21]"},
      {R"({"input_tokens":10,"output_tokens":5,"reasoning_tokens":4,"reasoning_extra":true})", "[10,5,4,19]"},
      {R"({"input_tokens":10,"output_tokens":5,"reasoning_extra":true})", "[10,5,null,null]"},
      {R"({"input_tokens":10,"output_tokens":5,"reasoning_tokens":4,"reasoning_extra":1})", "[10,5,4,15]"},
      {R"({"input_tokens":10,"reasoning_tokens":4})", "[10,null,4,null]"},
      {R"({"input_tokens":10,"output_tokens":2.5})", "[10,2.5,null,12.5]"},
      // Figures beyond what a provider can report are not counts: they
      // would not fit the ticket's 64-bit column, nor sum in the quota.
      {R"({"prompt_tokens":7999999999999,"completion_tokens":1})", "[7999999999999,1,null,8000000000000]"},
      {R"({"prompt_tokens":8000000000000,"input_tokens":5})", "[5,null,null,null]"},
      {R"({"input_tokens":1,"output_tokens":1,"total_tokens":9223372036854775807})", "[1,1,null,2]"},
      {R"({"input_tokens":1,"output_tokens":1,"total_tokens":9223372036854775808})", "[1,1,null,2]"},
      {R"({"input_tokens":1,"output_tokens":1,"total_tokens":18446744073709551615})", "[1,1,null,2]"},
      {R"({"input_tokens":1,"output_tokens":1,"total_tokens":1e19})", "[1,1,null,2]"},
      {R"({"input_tokens":1,"output_tokens":1,"total_tokens":-1})", "[1,1,null,2]"},
      {R"({"input_tokens":1,"output_tokens":1,"total_tokens":true})", "[1,1,null,2]"},
      {R"({"output_tokens":1,"reasoning_tokens":9223372036854775808,"thinking_tokens":3})", "[null,1,3,null]"},
  };
  for (const auto& c : cases) {
    Tokens t = tokens(J(c.usage));
    // Dumping the four values as one array keeps null, 12 and 12.0 apart.
    EXPECT_EQ(shown(Json::array({t.input, t.output, t.reasoning, t.total})), c.expected) << c.usage;
  }
  // With no names to look for the answer is null, not an error.
  EXPECT_TRUE(first(J(R"({"a":1})"), {}).is_null());
}

// The sum of two integers stays an integer while it fits 64 bits. The largest value plus 1 moves
// to floating point, which loses precision but keeps sign and size.
TEST(UsageSums, StayIntegersUntilTheyWouldWrap) {
  EXPECT_EQ(shown(add(Json(2), Json(3))), "5");
  EXPECT_EQ(shown(add(Json(2), Json(0.5))), "2.5");
  EXPECT_EQ(shown(add(Json(std::numeric_limits<std::int64_t>::max()), Json(1))), "9.223372036854776e+18");
}

// Numbers keep their type, so 7 stays 7, while decimal text becomes a float, so " 3 " gives 3.0.
// Negative, non-finite and oversized values give null, as do booleans and text with two signs, so
// a caller can tell "no cost" from a cost of 0.
TEST(UsageCostNumber, AcceptsNumbersAndDecimalText) {
  struct Case {
    Json value;
    const char* expected;
  } cases[] = {
      {"0.0125", "0.0125"}, {" 3 ", "3.0"}, {7, "7"},           {"+2e-1", "0.2"}, {"", "null"},
      {"abc", "null"},      {-1, "null"}, {"-1", "null"},      {"inf", "null"},  {"nan", "null"},
      {1e20, "null"},       {true, "null"}, {nullptr, "null"}, {Json::array(), "null"}, {"+-1", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(cost_number(c.value)), c.expected) << c.value.dump();
}

// The details are tried before the record, and within them provider_charge before cost. An amount
// of 0 is a valid receipt. If the details hold no usable amount, amount and currency both come
// from the record: a cost of "x" in EUR gives way to the record's 2 USD, and the two sources are
// not mixed.
TEST(UsageReceipt, TakesTheProvidersChargeFirst) {
  // Only this host lets a cost without a currency count as USD. The mixed case in the address
  // shows that the host is matched without regard to case; with any other base, or none, such a
  // cost gives no receipt.
  const Json gateway = J(R"({"connection":{"base":"https://OpenRouter.ai/api/v1"}})");
  const Json other = J(R"({"connection":{"base":"https://example.com/v1"}})");
  struct Case {
    const char* details;
    const char* record;
    // An empty {} in the table makes a null config, not an empty object, so receipt() must cope
    // with a config that has no connection.
    Json config;
    // The currency is put in upper case and must be three ASCII letters. It is not checked against
    // a list of currencies: "xyz" passes as XYZ, while "USDT", "US" and "U$D" give null.
    const char* expected;
  } cases[] = {
      {R"({"provider_charge":0,"currency":"usd"})", "{}", {}, R"({"amount":0,"currency":"USD","basis":"provider"})"},
      {R"({"provider_charge":null,"cost":"0.02","cost_currency":"EUR"})", "{}", {},
       R"({"amount":0.02,"currency":"EUR","basis":"provider"})"},
      {R"({"provider_charge":{"amount":2},"currency":"USD"})", "{}", gateway, "null"},
      {R"({"cost":0.5})", "{}", gateway, R"({"amount":0.5,"currency":"USD","basis":"provider"})"},
      {R"({"cost":0.5})", "{}", other, "null"},
      {R"({"cost":0.5})", "{}", {}, "null"},
      {R"({"cost":1,"currency":"USDT"})", "{}", {}, "null"},
      {R"({"cost":1,"currency":"US"})", "{}", {}, "null"},
      {R"({"cost":1,"currency":"U$D"})", "{}", {}, "null"},
      {R"({"cost":1,"currency":"ÜSD"})", "{}", {}, "null"},
      {R"({"cost":1,"currency":"xyz"})", "{}", {}, R"({"amount":1,"currency":"XYZ","basis":"provider"})"},
      {R"({"cost":1,"currency":"EUR"})", R"({"cost":2,"currency":"USD"})", {},
       R"({"amount":1,"currency":"EUR","basis":"provider"})"},
      {R"({"cost":"x","currency":"EUR"})", R"({"cost":2,"currency":"USD"})", {},
       R"({"amount":2,"currency":"USD","basis":"provider"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(receipt(J(c.details), J(c.record), c.config)), c.expected) << c.details;
  }
}

// Token quantities are multiplied by their price and divided by the unit, while searches are
// priced per call. The first row is 1500 * 2 / 1000000 + 500 * 8 / 1000000 = 0.003 + 0.004 =
// 0.007.
TEST(UsageCustomCost, PricesByTheTariff) {
  // In this mode reasoning is taken out of the output and priced by itself. With 1200 input, 1000
  // output, 400 reasoning and 2 searches: 0.0048 + 600 * 0.016 / 1000 = 0.0096, + 400 * 0.02 /
  // 1000 = 0.008, + 2 * 0.03 = 0.06, together 0.0824.
  const char* per_thousand =
      R"({"currency":"USD","unit":1000,"input":0.004,"output":0.016,"reasoning":0.02,"search":0.03,"reason_mode":"separate_in_output"})";
  struct Case {
    // An unknown reasoning count blocks the charge in the separate modes, unless thinking was
    // requested "off" and reasoning_extra does not say otherwise. In the included mode it blocks
    // the charge only when reasoning_extra is true.
    const char* record;
    // A tariff without reason_mode is priced as "included". A separate mode without a reasoning
    // price still works when there is no reasoning to price, as the row with 0 reasoning tokens
    // shows; with 10 such tokens there is no charge.
    const char* rate;
    double amount;  // negative: no charge
    // A search count taken from "trigger" makes the whole charge an estimate, but only if searches
    // cost something: at a search price of 0 the basis stays "custom".
    const char* basis;
  } cases[] = {
      {R"({"input_tokens":1500,"output_tokens":500,"search_calls":0})",
       R"({"currency":"CNY","unit":1000000,"input":2,"output":8,"reason_mode":"included"})", 0.007, "custom"},
      {R"({"input_tokens":1200,"output_tokens":1000,"reasoning_tokens":400,"search_calls":2,"search_basis":"reported"})",
       per_thousand, 0.0824, "custom"},
      {R"({"input_tokens":1200,"output_tokens":1000,"reasoning_tokens":400,"search_calls":2,"search_basis":"trigger"})",
       per_thousand, 0.0824, "estimate"},
      // output quantity never drops below 0
      {R"({"input_tokens":0,"output_tokens":300,"reasoning_tokens":500,"search_calls":0})", per_thousand, 0.01,
       "custom"},
      // included + reasoning on top: priced at the output price
      {R"({"input_tokens":0,"output_tokens":100,"reasoning_tokens":50,"reasoning_extra":true,"search_calls":0})",
       R"({"currency":"CNY","unit":1000,"input":1,"output":2})", 0.3, "custom"},
      {R"({"input_tokens":0,"output_tokens":100,"reasoning_extra":true,"search_calls":0})",
       R"({"currency":"CNY","unit":1000,"input":1,"output":2})", -1, ""},
      // separate_extra with reasoning inside the output: output in full, reasoning again
      {R"({"input_tokens":0,"output_tokens":100,"reasoning_tokens":50,"search_calls":0})",
       R"({"currency":"CNY","unit":1000,"input":1,"output":2,"reasoning":4,"reason_mode":"separate_extra"})", 0.4,
       "custom"},
      {R"({"input_tokens":1,"output_tokens":1,"reasoning_tokens":0,"search_calls":0})",
       R"({"currency":"CNY","unit":1000,"input":1,"output":1,"reason_mode":"separate_extra"})", 0.002, "custom"},
      {R"({"input_tokens":1,"output_tokens":1,"reasoning_tokens":10,"search_calls":0})",
       R"({"currency":"CNY","unit":1000,"input":1,"output":1,"reason_mode":"separate_extra"})", -1, ""},
      {R"({"input_tokens":1,"output_tokens":1,"search_calls":0})",
       R"({"currency":"CNY","unit":1000,"input":1,"output":1,"reasoning":1,"reason_mode":"separate_extra"})", -1, ""},
      {R"({"input_tokens":1,"output_tokens":1,"search_calls":0,"requested_thinking":"off"})",
       R"({"currency":"CNY","unit":1000,"input":1,"output":1,"reason_mode":"separate_extra"})", 0.002, "custom"},
      {R"({"input_tokens":1,"output_tokens":1,"search_calls":0,"requested_thinking":"off","reasoning_extra":true})",
       R"({"currency":"CNY","unit":1000,"input":1,"output":1,"reasoning":1,"reason_mode":"separate_in_output"})", -1,
       ""},
      // unknown search count: priced only at a search price of 0
      {R"({"input_tokens":1000,"output_tokens":0})", R"({"currency":"CNY","unit":1000,"input":1,"output":1,"search":0})",
       1, "custom"},
      {R"({"input_tokens":1000,"output_tokens":0})", R"({"currency":"CNY","unit":1000,"input":1,"output":1})", -1, ""},
      {R"({"input_tokens":1000,"output_tokens":0})",
       R"({"currency":"CNY","unit":1000,"input":1,"output":1,"search":0.1})", -1, ""},
      {R"({"input_tokens":0,"output_tokens":0,"search_calls":2,"search_basis":"trigger"})",
       R"({"currency":"CNY","unit":1000,"input":1,"output":1,"search":0})", 0, "custom"},
      {R"({"output_tokens":10})", R"({"currency":"CNY","unit":1000,"input":1,"output":1,"search":0})", -1, ""},
      // a tariff without a usable unit prices nothing instead of failing the settlement
      {R"({"input_tokens":1,"output_tokens":1,"search_calls":0})", R"({"currency":"CNY","input":1,"output":1})", -1, ""},
      {R"({"input_tokens":1,"output_tokens":1,"search_calls":0})",
       R"({"currency":"CNY","unit":"1000","input":1,"output":1})", -1, ""},
  };
  for (const auto& c : cases) {
    Json got = custom_cost(J(c.record), J(c.rate));
    if (c.amount < 0) {
      EXPECT_TRUE(got.is_null()) << c.record << " " << got;
      // The checks below index into the object, so a row without a charge must stop here.
      continue;
    }
    // An assertion that ends the test, because the lines after it read members of the object.
    ASSERT_TRUE(got.is_object()) << c.record;
    // The amount is a sum of floating-point products, so it is compared within a small tolerance
    // and not as text.
    EXPECT_NEAR(got["amount"].get<double>(), c.amount, 1e-12) << c.record;
    // Whole amounts such as 1 or 0 must still be floats, which the comparison above cannot tell.
    EXPECT_TRUE(got["amount"].is_number_float()) << c.record;
    EXPECT_EQ(got["currency"], J(c.rate)["currency"]);
    EXPECT_EQ(got["basis"], c.basis) << c.record;
  }
}

// The charge is the first that applies: a receipt, then the tariff, then the fallbacks. In the
// tariff row 1000 input and 1000 output tokens at 1 per 1000 give 2.0 USD, although 5.0 was
// settled. Once a tariff is present the fallbacks are closed, so a call it cannot price gets a
// null charge.
TEST(UsageAnnotate, AddsObservationsAndTheCharge) {
  struct Case {
    const char* config;
    const char* details;
    // Null means that nothing was settled, while 0.0 is a settled amount and gives a charge of 0.0
    // CNY.
    Json settled;
    const char* record;
    // New keys follow those already in the record. Observations are added only when there is
    // something to say: an empty actual or a net of "no" leaves no key, and an actual of 42 is
    // stored as text. The charge key is written even when null.
    const char* expected;
  } cases[] = {
      {"{}", R"({"actual":"","net":"no"})", nullptr, "{}", R"({"requested_thinking":"default","charge":null})"},
      {R"({"thinking":"on"})", R"({"actual":42,"net":"yes","reasoning_trace":"…"})", 0.0, "{}",
       R"({"requested_thinking":"on","returned_model":"42","search_observed":true,"reasoning_observed":true,)"
       R"("charge":{"amount":0.0,"currency":"CNY","basis":"custom"}})"},
      {"{}", "{}", nullptr, R"({"estimated_cost":0.003})",
       R"({"estimated_cost":0.003,"requested_thinking":"default","charge":{"amount":0.003,"currency":"CNY","basis":"estimate"}})"},
      // a tariff that prices the call wins over the settled amount
      {R"({"prices":{"tariff":{"currency":"USD","unit":1000,"input":1,"output":1,"search":0}}})", "{}", 5.0,
       R"({"input_tokens":1000,"output_tokens":1000})",
       R"({"input_tokens":1000,"output_tokens":1000,"requested_thinking":"default","charge":{"amount":2.0,"currency":"USD","basis":"custom"}})"},
      // a tariff that cannot price it blocks the fallbacks
      {R"({"prices":{"tariff":{"currency":"USD","unit":1000,"input":1,"output":1,"reason_mode":"separate_extra"}}})",
       "{}", 5.0, R"({"input_tokens":1,"output_tokens":1,"reasoning_tokens":10,"search_calls":0})",
       R"({"input_tokens":1,"output_tokens":1,"reasoning_tokens":10,"search_calls":0,"requested_thinking":"default","charge":null})"},
      // a receipt wins over any tariff
      {R"({"prices":{"tariff":{"currency":"USD","unit":1000,"input":1,"output":1,"search":0}}})",
       R"({"provider_charge":0.1,"currency":"EUR"})", 5.0, "{}",
       R"({"requested_thinking":"default","charge":{"amount":0.1,"currency":"EUR","basis":"provider"}})"},
  };
  for (const auto& c : cases) {
    Json record = J(c.record);
    // The record is changed in place, so each row parses its own.
    annotate(record, J(c.config), J(c.details), c.settled);
    EXPECT_EQ(shown(record), c.expected) << c.config << " " << c.details;
  }
}

TEST(UsageSavedCharge, ReadsTheStoredChargeOrFallsBack) {
  // A stored null is an answer in itself: the call was looked at and had no charge. It must not
  // fall back to the 1.5 passed in, unlike the next case, where the key is absent.
  EXPECT_EQ(shown(saved_charge(J(R"({"charge":null})"), 1.5)), "null");
  EXPECT_EQ(shown(saved_charge(J("{}"), 1.5)), R"({"amount":1.5,"currency":"CNY","basis":"custom"})");
  EXPECT_EQ(shown(saved_charge(J(R"({"estimated_cost":0.2})"), nullptr)),
            R"({"amount":0.2,"currency":"CNY","basis":"estimate"})");
  // A record without a charge key can still hold a receipt, and that wins over the settled 1.5.
  EXPECT_EQ(shown(saved_charge(J(R"({"cost":3,"currency":"usd"})"), 1.5)),
            R"({"amount":3,"currency":"USD","basis":"provider"})");
  EXPECT_EQ(shown(saved_charge(J("{}"), nullptr)), "null");
}

}  // namespace
}  // namespace tav::usage
