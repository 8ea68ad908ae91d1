// The source alignment document served at GET /api/source_alignment: every
// registered page an answer cites beside the page snapshot current when the
// answer arrived, with excerpts, passage suggestions and recorded verdicts.
#include "views/diagnostics.h"

namespace tav::diagnostics {

// Lets get_sample refuse before any page is looked up, then pairs the stored links with registered
// pages and fills one row per pair from the snapshot prior_page picks for the answer time.
Json alignment(std::int64_t project, std::int64_t sid) {
  return db::db(false, [&](db::Conn& c) {
    const Json sample = get_sample(c, project, sid);
    // A body that is not text becomes empty, which leaves the suggestions and excerpts as empty
    // lists.
    const std::string body = sample["body"].is_string() ? sample["body"].get<std::string>() : "";
    const Registered found = registered(c, project, stored_refs(sample["refs"]));
    Json rows = Json::array();
    for (const auto& match : found.matches) {
      const std::int64_t site = match.page["id"].get<std::int64_t>();
      const std::optional<Json> snap = prior_page(c, site, sample["at"]);
      Json row = Json::object();
      row["site"] = site;
      row["url"] = match.page["url"];
      // review_source expects this id back as "visit", null included, and refuses when the two
      // differ.
      row["visit"] = snap ? (*snap)["id"] : Json(nullptr);
      row["at"] = snap ? (*snap)["at"] : Json(nullptr);
      row["title"] = snap ? (*snap)["title"] : Json("");
      row["final"] = snap ? (*snap)["final"] : Json("");
      // Comparing page keys ignores a trailing slash: finals /a and /a/ count as the same page.
      // Without a snapshot the test stops at false.
      row["redirected"] = snap && page_key((*snap)["final"]) != page_key(match.page["url"]);
      const std::string page = snap && (*snap)["body"].is_string() ? (*snap)["body"].get<std::string>() : "";
      row["suggestions"] = snap ? suggestions(body, page, json::get(match.link, "markers")) : Json::array();
      row["sampleExcerpts"] = passages(body, 5);
      row["pageExcerpts"] = snap ? Json(passages(page, 5)) : Json::array();
      // Descending ids put the newest verdict first; its id is the "revision" review_source
      // checks, 0 when the list is empty.
      row["reviews"] = db::rows(c,
                                "SELECT id,visit,created,kind,answer_quote,page_quote,note FROM source_review "
                                "WHERE sample=? AND site=? ORDER BY id DESC",
                                {sample["id"], site});
      rows.push_back(std::move(row));
    }
    return Json{{"sample", sample["id"]}, {"at", sample["at"]}, {"rows", rows}, {"unregistered", found.unregistered}};
  });
}

}  // namespace tav::diagnostics
