// A data folder for the writes that touch every judged sample: one project
// whose samples are all answered, each with a judge task and a dashboard
// row holding a payload of the size seen in use (about 4 KB). Rows are
// written straight into the live database a start leaves, so a fixture of
// a year's size takes seconds, not a year of sampling.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tav::testing {

// The project, its judge connection (model "m"), a second connection
// (model "n") to change to, the one job and an entity of the catalogue.
inline constexpr std::int64_t JUDGED_P = 1001, JUDGE = 1001, OTHER_JUDGE = 1002, JUDGED_JOB = 1001,
                              JUDGED_ENTITY = 1001;

// Makes the live database of `data` with the built brannex's start-up mode
// and adds the project with `samples` answered samples of JUDGED_JOB, whose
// config is `job_config`, each with a judge task in `task_state`.
void judged_project(const std::filesystem::path& data, std::int64_t samples, const std::string& task_state,
                    const std::string& job_config = "{}");

// The environment of a program run on `data`: ZELKOR_DATA and a HOME
// beside it.
std::map<std::string, std::optional<std::string>> data_env(const std::filesystem::path& data);

}  // namespace tav::testing
