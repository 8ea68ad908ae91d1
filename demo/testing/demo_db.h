// Test support for the demo modules: a fresh data directory whose database
// start-up has made (so it holds the seeded demo project), with row helpers
// on short-lived connections.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::testing {

class DemoDb : public ::testing::Test {
 protected:
  void SetUp() override;

  Json rows(const std::string& sql, const db::Args& args = {});
  // The first column of the first row (null when none).
  Json value(const std::string& sql, const db::Args& args = {});
  // Runs a script in one write transaction.
  void exec(const std::string& script);
  // The id of the first demo project.
  std::int64_t pid();
  std::string demo_rows(const std::string& sample_columns = "*");

  TempDir dir_;
};

// Deletes the demo project and every row seeded with it from the database
// under db::ROOT(), for tests of other modules that write rows with fixed
// ids into a database that start-up has just made (and that holds nothing
// else). A later start-up seeds the demo again.
void remove_demo();

// Every row of the first demo project in the database under db::ROOT(), of
// the fixture tables and of the tables keyed by them, as text;
// `sample_columns` picks the sample columns compared.
std::string demo_rows(const std::string& sample_columns = "*");

}  // namespace tav::testing
