// Tariff storage: the stored text of a save, the places a tariff goes, and
// every refusal in the order the checks run, with nothing written.
#include <gtest/gtest.h>

#include "metering/meter.h"
#include "metering/testing/meter_db.h"
#include "metering/usage.h"
#include "server/actions.h"

namespace tav::testing {
namespace {

// Checks how usage::save_rate turns a request into text in the prices column of an account. The
// fixture creates one account per test, save() puts its id into the request, and prices() reads
// the column back as raw text, so key order and number form count as much as the values. The first
// two tests save and clear tariffs, and the last sends bad requests and compares the column before
// and after. Reading and clearing also go through meter::prices_for and the registered action.
Json J(const char* text) { return json::parse(text); }

class Tariffs : public MeterDb {
 protected:
  void SetUp() override {
    MeterDb::SetUp();
    // The plain input and output prices are there from the start, so each test can see that a
    // tariff is stored beside them and does not replace them.
    acc_ = account(Json::object(), J(R"({"input":1,"output":2,"reason_mode":"included"})"),
                   Json{{"models", R"(["m","Qwen-Max"])"}});
  }
  std::string prices() { return value("SELECT prices FROM account WHERE id=?", {acc_}).get<std::string>(); }
  // Taken by value so the id can be added. Any account in the request is overwritten, which is why
  // the cases for an unknown or absent account call usage::save_rate directly.
  Json save(Json d) {
    d["account"] = acc_;
    return usage::save_rate(d);
  }
  std::int64_t acc_ = 0;
};

// A unit left out becomes 1000000, and 1000.7 is cut to 1000. Prices are stored as floats even
// when sent as whole numbers or text, so " 3e-2 " becomes 0.03, while an empty or null optional
// price leaves its key out.
TEST_F(Tariffs, StoresTheTariffTextExactly) {
  struct Case {
    const char* request;
    const char* tariff;  // as stored under "tariff"
  } cases[] = {
      {R"({"currency":"USD","input":2.5,"output":10})",
       R"({"currency":"USD","unit":1000000,"reason_mode":"included","input":2.5,"output":10.0})"},
      {R"({"currency":"EUR","unit":1000,"input":0,"output":"2.5","reasoning":"","search":" 3e-2 "})",
       R"({"currency":"EUR","unit":1000,"reason_mode":"included","input":0.0,"output":2.5,"search":0.03})"},
      {R"({"currency":"KRW","unit":"1000","reason_mode":"separate_extra","input":1,"output":10000000,"reasoning":null})",
       R"({"currency":"KRW","unit":1000,"reason_mode":"separate_extra","input":1.0,"output":10000000.0})"},
      {R"({"currency":"JPY","unit":1000.7,"reason_mode":"separate_in_output","input":1,"output":1,"reasoning":4})",
       R"({"currency":"JPY","unit":1000,"reason_mode":"separate_in_output","input":1.0,"output":1.0,"reasoning":4.0})"},
  };
  // All rows save to the same account, so each save must replace the whole tariff: the search
  // price of the second row may not show up after the third.
  for (const auto& c : cases) {
    EXPECT_EQ(json::dump(save(J(c.request))), R"({"ok":true})");
    EXPECT_EQ(prices(), std::string(R"({"input":1,"output":2,"reason_mode":"included","tariff":)") + c.tariff + "}")
        << c.request;
  }
}

TEST_F(Tariffs, ConnectionAndModelTariffsLiveApart) {
  save(J(R"({"currency":"USD","input":1,"output":1})"));
  save(J(R"({"model":"m","currency":"CNY","input":2,"output":2})"));
  save(J(R"({"model":"m","currency":"CNY","input":3,"output":3})"));  // replaces the first whole
  EXPECT_EQ(prices(),
            R"({"input":1,"output":2,"reason_mode":"included",)"
            R"("tariff":{"currency":"USD","unit":1000000,"reason_mode":"included","input":1.0,"output":1.0},)"
            R"("by_model":{"m":{"tariff":{"currency":"CNY","unit":1000000,"reason_mode":"included","input":3.0,"output":3.0}}}})");
  // The model's own tariff is the effective one for it; the others get the connection's.
  const Json row = account_row(acc_);
  EXPECT_EQ(meter::prices_for(row, "m")["tariff"]["currency"], "CNY");
  EXPECT_EQ(meter::prices_for(row, "Qwen-Max")["tariff"]["currency"], "USD");

  // Clearing: the model's entry stays (empty), a model without one gets an
  // empty entry, a null model clears the connection's. Through the action.
  const server::Action* action = server::find_action("tariff");
  ASSERT_NE(action, nullptr);
  action->handler(Json{{"account", acc_}, {"model", "m"}, {"currency", "CNY"}, {"clear", true}}, nullptr);
  // Clearing needs no prices, but it still needs a currency: the refusals below include a clear
  // without one. The flag is taken by truth value, here as 1 and "yes".
  save(J(R"({"model":"Qwen-Max","currency":"CNY","clear":1})"));
  save(J(R"({"model":null,"currency":"CNY","clear":"yes"})"));
  // The entries keep the order in which they were added; sorted by bytes, "Qwen-Max" would come
  // before "m".
  EXPECT_EQ(prices(), R"({"input":1,"output":2,"reason_mode":"included","by_model":{"m":{},"Qwen-Max":{}}})");
}

// Rows with two errors fix the order: a null unit is reported before the bad currency, and a unit
// of 0 before the absent prices. Currency, unit and mode come next, then each price, then the
// presence of input and output, and the model last. A price of 10000000 is accepted above and
// 10000000.5 is refused here. Price checks also run on a clear, and model names are compared with
// case.
TEST_F(Tariffs, RefusalsInTheirOrderWriteNothing) {
  const std::string before = prices();
  struct Case {
    const char* request;
    const char* error;
  } cases[] = {
      {R"({"unit":null,"currency":"bad"})", "数字格式无效"},
      {R"({"unit":"abc","currency":"USD","input":1,"output":1})", "数字格式无效"},
      {R"({"unit":0,"currency":"USD"})", "数值应在 1 至 1000000 之间"},
      {R"({"unit":2000000,"currency":"USD"})", "数值应在 1 至 1000000 之间"},
      {R"({"unit":1,"currency":"USD","input":1,"output":1})", "费率币种、单位或推理计价方式无效"},
      {R"({"currency":"usd","input":1,"output":1})", "费率币种、单位或推理计价方式无效"},
      {R"({"currency":"RMB","input":1,"output":1})", "费率币种、单位或推理计价方式无效"},
      {R"({"input":1,"output":1})", "费率币种、单位或推理计价方式无效"},
      {R"({"currency":"USD","reason_mode":null,"input":1,"output":1})", "费率币种、单位或推理计价方式无效"},
      {R"({"currency":"USD","reason_mode":"separate","input":1,"output":1})", "费率币种、单位或推理计价方式无效"},
      {R"({"clear":true})", "费率币种、单位或推理计价方式无效"},
      {R"({"currency":"USD","input":1,"output":10000000.5})", "单价无效"},
      {R"({"currency":"USD","input":-1,"output":1})", "单价无效"},
      {R"({"currency":"USD","input":true,"output":1})", "单价无效"},
      {R"({"currency":"USD","input":"2,5","output":1})", "单价无效"},
      {R"({"currency":"USD","input":[1],"output":1})", "单价无效"},
      {R"({"currency":"USD","input":1,"output":1,"search":"inf"})", "单价无效"},
      {R"({"currency":"USD","clear":true,"search":-2})", "单价无效"},
      {R"({"currency":"USD","input":1})", "请填写输入和输出单价"},
      {R"({"currency":"USD","output":1,"input":""})", "请填写输入和输出单价"},
      {R"({"currency":"USD","input":1,"output":1,"model":"qwen-max"})", "模型未登记"},
      {R"({"currency":"USD","input":1,"output":1,"model":5})", "模型未登记"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of<ValueError>([&] { save(J(c.request)); }), c.error) << c.request;
  EXPECT_EQ(error_of<ValueError>([&] { usage::save_rate(J(R"({"account":99999,"currency":"USD","clear":1})")); }),
            db::MISSING);
  EXPECT_EQ(error_of<KeyError>([&] { usage::save_rate(J(R"({"currency":"USD","clear":1})")); }), "'account'");
  // One comparison after the whole table is enough, since a write by any refused row would still
  // show here.
  EXPECT_EQ(prices(), before);

  // A prices document that is no object is refused rather than replaced.
  exec("UPDATE account SET prices='[1]' WHERE id=?", {acc_});
  // The request is valid in itself, so the refusal can only come from the stored array.
  EXPECT_EQ(error_of<TypeError>([&] { save(J(R"({"currency":"USD","input":1,"output":1})")); }), "连接单价格式无效");
}

}  // namespace
}  // namespace tav::testing
