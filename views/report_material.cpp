// The watch material document: one stored article with its marked complaint
// sentence, or one page visit beside the site's previous successful visit.
#include "views/report.h"

namespace tav::report {

Json material(std::int64_t p, const std::string& kind, std::int64_t i) {
  return db::db(false, [&](db::Conn& c) {
    if (kind == "article")
      return db::one(c, "SELECT a.*,h.quote AS hint FROM article a LEFT JOIN article_hint h ON h.article=a.id WHERE a.id=? AND a.p=?",
                     {i, p});
    Json visit = db::one(c, "SELECT v.* FROM visit v JOIN site s ON s.id=v.site WHERE v.id=? AND s.p=?", {i, p});
    auto previous = c.execute(
                         "SELECT at,title,body,final FROM visit WHERE site=? AND id<? AND error='' ORDER BY id DESC LIMIT 1",
                         {visit["site"], visit["id"]})
                        .fetchone();
    visit["previous"] = previous ? *previous : Json();
    return visit;
  });
}

}  // namespace tav::report
