// Test support for the report benchmarks: the catalogue of a generated
// project, as large as a benchmark asks.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/db.h"

namespace tav::testing {

struct PlantedCatalogue {
  std::vector<std::int64_t> questions;
  std::string snapshot;  // the project's catalogue snapshot, as a job stores it
};

// Opens a fresh database under `root` without the demo project and makes
// the project the benchmarks read; returns its id.
std::int64_t bench_project(const std::filesystem::path& root);

// Adds to project `p` six product lines, `entities` entities (brands and
// models of both sides, in turn), `sites` watched sites (every other one a
// target), `questions` questions over the lines, each with the targets
// `targets` (JSON text of entity ids), and the account with id 1.
PlantedCatalogue plant_catalogue(db::Conn& c, std::int64_t p, int entities, int sites, int questions,
                                 const std::string& targets = "[]");

}  // namespace tav::testing
