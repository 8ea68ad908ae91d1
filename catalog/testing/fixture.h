// Test support for the catalogue: a fresh data directory with a database made
// by start-up initialisation, a demo project, and small helpers to read rows
// and check refusals.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/json.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::testing {

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Runs `body` in a write transaction of the test database.
  Json write(const std::function<Json(db::Conn&)>& body);
  // Runs one statement in a write transaction of the test database.
  void exec(const std::string& sql, const db::Args& args = {});
  // All rows of `sql`.
  Json rows(const std::string& sql, const db::Args& args = {});
  // The first column of the first row of `sql` (null when none).
  Json value(const std::string& sql, const db::Args& args = {});

  // Creates a founding project (name, brand) through the catalogue and
  // returns its id.
  std::int64_t project(const std::string& name = "P", const std::string& brand = "本品牌");
  // The id of the demo project (made if start-up seeded none).
  std::int64_t demo();

  TempDir dir_;
};


}  // namespace tav::testing
