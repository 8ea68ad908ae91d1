// Test support for the modules that work on stored answers and watches: a
// fresh database (CatalogTest) with a fixed, movable wall clock and helpers
// that insert catalogue entities, questions, jobs and samples as rows.
#pragma once
#include <cstdint>
#include <string>

#include "catalog/testing/fixture.h"

namespace tav::testing {

class RowsTest : public CatalogTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The fixed wall clock, in whole seconds; tests move it.
  std::int64_t now_ = 1'700'000'000;

  // An entity row of project `p` (kind "brand", side "own" unless given).
  std::int64_t entity(std::int64_t p, const std::string& name, const std::string& aliases = "[]",
                      Json parent = nullptr, int active = 1, const std::string& kind = "brand");
  // A question of project `p`.
  std::int64_t question(std::int64_t p, const std::string& body = "哪个品牌好？");
  // A job of project `p` with the given snapshot (the current catalogue's
  // snapshot when null).
  std::int64_t job(std::int64_t p, Json snapshot = nullptr);
  // A sample of job `j` for question `q`.
  std::int64_t sample(std::int64_t j, std::int64_t q, const std::string& claims, std::int64_t at,
                      const std::string& state = "done", const std::string& body = "");
  // A claim object {"id", "tone", "topic"}.
  Json claim(std::int64_t entity, const std::string& tone, const std::string& topic = "");
};

}  // namespace tav::testing
