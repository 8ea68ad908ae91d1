// The runner of the written cases: manifests, expectations and the counts
// each folder's run prints.
#include "tests/support/written_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tests/support/testing.h"

namespace tav::testing {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An entry in the form a later writer chose, in the form the runs read:
// "expect" an object with "outcome" ("stored" or "refused", with a
// "refusal" in the writer's words), the page's "title" and
// "text_contains", the feed's "items" (each a "title" and its own
// "text_contains") or the table's "rows"; "content_type" and
// "content_encoding" for the headers; "table" for both kinds of file, told
// apart by the file's ending, which also names the upload.
Json normalised(const Json& entry) {
  if (!entry["expect"].is_object()) return entry;
  const Json& want = entry["expect"];
  Json out = entry;
  out["expect"] = want["outcome"];
  Json headers = Json::object();
  if (entry.value("content_type", Json()).is_string()) headers["Content-Type"] = entry["content_type"];
  if (entry.value("content_encoding", Json()).is_string()) headers["Content-Encoding"] = entry["content_encoding"];
  out["headers"] = std::move(headers);
  const std::string file = entry["file"].get<std::string>();
  if (entry["kind"] == "table") {
    out["kind"] = file.ends_with(".xlsx") ? "xlsx" : "csv";
    out["name"] = file.substr(file.rfind('/') + 1);
  }
  // The third writer's form: a refusal by a part of its message, a feed
  // by the number of items it holds, those left out and some kept titles.
  if (want.contains("message_contains")) out["error_contains"] = want["message_contains"];
  if (want.value("items", Json()).is_number()) {
    const Json omitted = want.value("omitted", Json(0));
    out["item_count"] = want["items"].get<std::int64_t>() - omitted.get<std::int64_t>();
    out["item_titles"] = want.value("titles", Json::array());
    if (want.contains("omitted")) out["omitted"] = omitted;
  }
  if (want.contains("title")) out["title"] = want["title"];
  if (want.contains("rows")) out["rows"] = want["rows"];
  if (want.contains("row_count")) out["row_count"] = want["row_count"];
  Json contains = want.value("text_contains", Json::array());
  if (want.value("items", Json()).is_array()) {
    Json items = Json::array();
    for (const Json& item : want["items"]) {
      items.push_back({{"title", item["title"]}});
      for (const Json& part : item.value("text_contains", Json::array())) contains.push_back(part);
    }
    out["items"] = std::move(items);
  }
  out["text_contains"] = std::move(contains);
  return out;
}

}  // namespace

void check_texts(const Json& entry, std::string_view seen, std::vector<std::string>& faults) {
  for (const Json& part : entry.value("text_contains", Json::array()))
    if (seen.find(part.get<std::string>()) == std::string_view::npos) faults.push_back("lacks " + part.get<std::string>());
  for (const Json& part : entry.value("text_absent", Json::array()))
    if (seen.find(part.get<std::string>()) != std::string_view::npos) faults.push_back("holds " + part.get<std::string>());
}

void run_written_cases(std::initializer_list<std::string_view> kinds,
                       const std::function<WrittenOutcome(const Json& entry, const std::string& bytes)>& run) {
  std::vector<std::filesystem::path> dirs = {source_dir() / "tests/data/readable", source_dir() / "tests/data/blind",
                                             source_dir() / "tests/data/worldwide", source_dir() / "tests/data/blindpages",
                                             source_dir() / "tests/data/blindpages2", source_dir() / "tests/data/neighbours",
                                             source_dir() / "tests/data/blindpages3", source_dir() / "tests/data/blindpages4"};
  if (const char* other = std::getenv("TAV_WRITTEN_CASES")) dirs.emplace_back(other);
  for (const auto& dir : dirs) {
    if (!std::filesystem::exists(dir / "manifest.json")) continue;
    std::size_t as_published = 0, refused = 0, different = 0, wrong = 0;
    for (const Json& written : json::parse(slurp(dir / "manifest.json"))) {
      const Json entry = normalised(written);
      const std::string kind = entry["kind"].get<std::string>();
      if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) continue;
      const std::string id = entry["id"].get<std::string>();
      WrittenOutcome got = run(entry, slurp(dir / entry["file"].get<std::string>()));
      std::vector<std::string>& faults = got.faults;
      if (!got.error.empty()) ++refused;
      else (faults.empty() ? as_published : different) += 1;
      if (entry["expect"] == "refused") {
        if (got.error.empty()) faults.push_back("stored, not refused");
        if (entry.contains("error") && got.error != entry["error"]) faults.push_back("error " + got.error);
        if (entry.contains("error_starts") && !got.error.starts_with(entry["error_starts"].get<std::string>()))
          faults.push_back("error " + got.error);
        if (entry.contains("error_contains") &&
            got.error.find(entry["error_contains"].get<std::string>()) == std::string::npos)
          faults.push_back("error " + got.error);
      } else if (!got.error.empty()) {
        faults.push_back("refused: " + got.error);
      }
      // A known limit accepts the differences it names, exactly, and no
      // other: a refusal or a further difference of its case still fails.
      if (entry.contains("limit")) {
        const Json& limit = entry["limit"];
        const Json accepts = limit.is_object() ? limit.value("accepts", Json::array()) : Json::array();
        std::size_t met = 0;
        std::erase_if(faults, [&](const std::string& f) {
          const bool known = std::find(accepts.begin(), accepts.end(), Json(f)) != accepts.end();
          met += known;
          return known;
        });
        const std::string why = limit.is_object() ? limit.value("why", std::string()) : limit.get<std::string>();
        if (met > 0) std::cout << "[ written ] " << id << " differs, a known limit: " << why << "\n";
        else std::cout << "[ written ] " << id << " no longer meets its limit: " << why << "\n";
        for (const std::string& f : faults) std::cout << "[ written ] " << id << " beyond its limit: " << f << "\n";
      }
      for (const std::string& f : faults) ADD_FAILURE() << dir.filename().string() << " " << id << ": " << f;
      wrong += !faults.empty();
    }
    std::cout << "[ written ] " << dir.filename().string() << " (" << *kinds.begin() << "...): stored as published "
              << as_published << ", refused with a message " << refused << ", silently different " << different
              << "; not as expected " << wrong << "\n";
  }
}

}  // namespace tav::testing
