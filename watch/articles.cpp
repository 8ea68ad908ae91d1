// Outside articles: feed items and hand-entered posts, validated in full
// before anything is written, recognised again by their key, with the
// complaint hint and event of a feed article.
#include <tuple>

#include "analysis/evidence.h"
#include "analysis/signals.h"
#include "base/digest.h"
#include "catalog/request.h"
#include "net/tirsa.h"
#include "watch/watch.h"

namespace tav::watch {
namespace {

using catalog::detail::has;
using catalog::detail::set;

const char* const HINT_NOTE = "站外原文出现需要核对的说法。";

}  // namespace

// Runs in the caller's transaction and returns the id of the new article, or of the stored one
// when its key is already known in the project; the stored row is then left as it is. The event is
// the one given, one found or opened for a hint, or one opened for a negative tone; otherwise it
// stays null.
std::int64_t add_article(db::Conn& c, const Json& p, const Json& d, const Json& site) {
  // Every check runs before the first write, so a refused article leaves
  // no event behind in the caller's transaction.
  std::string title = db::text(has(d, "title") ? d.at("title") : Json(), 300);
  std::string body = db::text(set(d, "body") ? d.at("body") : Json(title), 100000);
  std::string url = set(d, "url") ? tirsa::product_url(db::text(d.at("url"), 2000)) : "";
  Json tone = has(d, "tone") ? d.at("tone") : Json("待判");
  bool known_tone = false;
  for (std::string_view t : evidence::TONES)
    if (tone.is_string() && tone.get_ref<const std::string&>() == t) known_tone = true;
  if (!known_tone) throw ValueError("评价格式无效");
  std::string sentiment = tone.get<std::string>();

  // The address alone identifies an article that has one, so a changed title under the same
  // address is still the same article. Without one, site 7 with title A and body B gives "7", "A"
  // and "B" on three lines; with no site the first line is empty.
  std::string key_text = !url.empty() ? url
                                      : (json::as_int(site) ? std::to_string(*json::as_int(site)) : std::string()) +
                                            "\n" + title + "\n" + body;
  std::string key = digest::sha256_hex(key_text);
  if (auto earlier = c.execute("SELECT id FROM article WHERE p=? AND dedup=?", {p, key}).fetchone())
    return (*earlier)["id"].get<std::int64_t>();

  Json given_event;
  if (set(d, "event")) {
    // Looked up only for its refusal: an event of another project must not be attached.
    db::one(c, "SELECT id FROM event WHERE p=? AND id=?", {p, d.at("event")});
    given_event = d.at("event");
  }
  std::string published = db::text(has(d, "published") ? d.at("published") : Json(""), 150, false);
  std::string object, quote;
  // Only a site's article with an undecided tone is searched for a hint; otherwise the quote stays
  // empty and neither a hint event nor a hint row follows.
  if (!site.is_null() && sentiment == "待判") std::tie(object, quote) = signals::article_hint(c, p, d);
  std::string entity = db::text(set(d, "entity") ? d.at("entity") : Json(object), 160, false);

  Json event = given_event;
  if (event.is_null() && !quote.empty()) {
    auto reuse = c.execute(
                      "SELECT a.event FROM article a JOIN article_hint h ON h.article=a.id WHERE a.p=? AND a.title=? "
                      "AND h.object=? AND a.event IS NOT NULL ORDER BY a.id DESC LIMIT 1",
                      {p, title, object})
                     .fetchone();
    // A repeated title about the same object joins the event of the latest such article instead of
    // opening another.
    if (reuse)
      event = (*reuse)["event"];
    else
      event = c.execute("INSERT INTO event(p,title,note,created,updated) VALUES(?,?,?,?,?)",
                        {p, title, HINT_NOTE, db::now(), db::now()})
                  .lastrowid();
  } else if (event.is_null() && sentiment == "负向") {
    event = c.execute("INSERT INTO event(p,title,created,updated) VALUES(?,?,?,?)", {p, title, db::now(), db::now()})
                .lastrowid();
  }

  std::int64_t id =
      c.execute(
           "INSERT INTO article(p,event,site,title,url,body,dedup,at,published,sentiment,entity) "
           "VALUES(?,?,?,?,?,?,?,?,?,?,?)",
           {p, event, site, title, url, body, key, db::now(), published, sentiment, entity})
          .lastrowid();
  if (!quote.empty()) c.execute("INSERT INTO article_hint VALUES(?,?,?)", {id, quote, object});
  // Reused and given events are touched too, which moves them up in lists sorted by last update.
  if (!event.is_null()) c.execute("UPDATE event SET updated=? WHERE id=?", {db::now(), event});
  return id;
}

// The ids are checked before the write transaction opens, and the project must be writable before
// add_article runs in it.
Json add_post(const Json& d) {
  const Json& p = request::checked_id(catalog::detail::need(d, "p"));
  request::set_id(json::get(d, "event"));
  return db::db(true, [&](db::Conn& c) {
    db::writable(c, p);
    return Json{{"id", add_article(c, p, d)}};
  });
}

}  // namespace tav::watch
