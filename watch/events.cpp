// The "event" action: sample and article links, review status, note and
// fact-check state; the only code that deletes events, and only those that
// nothing refers to.
#include "catalog/request.h"
#include "watch/internal.h"
#include "watch/watch.h"

namespace tav::watch {
namespace {

using catalog::detail::has;
using detail::one_of;
using catalog::detail::need;
using catalog::detail::set;

// Ties a finished sample to an existing event. The sample query goes through the job to compare
// the project, and the event is looked up under the same project, so a link can't cross projects.
Json link_sample(db::Conn& c, const Json& p, const Json& d) {
  Json sample = db::one(c,
                        "SELECT s.id FROM sample s JOIN job j ON j.id=s.job WHERE s.id=? AND s.state='done' AND j.p=?",
                        {d.at("sample"), p})["id"];
  Json event = db::one(c, "SELECT id FROM event WHERE p=? AND id=?", {p, need(d, "event")})["id"];
  // A pair the table's uniqueness rules already hold is skipped without an error, and the event's
  // updated time still moves.
  c.execute("INSERT OR IGNORE INTO event_sample VALUES(?,?)", {event, sample});
  c.execute("UPDATE event SET updated=? WHERE id=?", {db::now(), event});
  return event;
}

// An article holds one event at a time, so linking replaces the earlier link. With no event given,
// a new one is created under the article's title.
Json link_article(db::Conn& c, const Json& p, const Json& d) {
  Json article = db::one(c, "SELECT * FROM article WHERE id=? AND p=?", {d.at("article"), p});
  Json previous = article["event"];
  Json event;
  if (set(d, "event")) {
    // Called only for its check that the event belongs to this project; the row is not used.
    db::one(c, "SELECT id FROM event WHERE p=? AND id=?", {p, d.at("event")});
    event = d.at("event");
  } else {
    event = c.execute("INSERT INTO event(p,title,created,updated) VALUES(?,?,?,?)",
                      {p, article["title"], db::now(), db::now()})
                .lastrowid();
  }
  c.execute("UPDATE article SET event=? WHERE id=?", {event, article["id"]});
  // Runs after the UPDATE, since until then the article itself would still count as a reference.
  // Moving the sole article of event 3 to event 5 deletes 3, unless a sample or a fact row still
  // points at it.
  if (!previous.is_null() && previous != event)
    c.execute(
        "DELETE FROM event WHERE id=? AND NOT EXISTS(SELECT 1 FROM article WHERE event=?) "
        "AND NOT EXISTS(SELECT 1 FROM event_sample WHERE event=?) AND NOT EXISTS(SELECT 1 FROM event_fact WHERE event=?)",
        {previous, previous, previous, previous});
  return event;
}

Json review(db::Conn& c, const Json& p, const Json& d) {
  const Json& event = need(d, "event");
  db::one(c, "SELECT id FROM event WHERE p=? AND id=?", {p, event});
  // A missing status becomes null, which is none of the four accepted values.
  Json status = has(d, "status") ? d.at("status") : Json();
  if (!one_of(status, {"待核对", "已核对原文", "已处理", "已忽略"})) throw ValueError("未知事件状态");
  // Without a fact the stored one stays. A stored row also keeps link_article from deleting the
  // event.
  if (has(d, "fact")) {
    if (!one_of(d.at("fact"), {"待证实", "有依据", "已更正"})) throw ValueError("事实核实状态无效");
    c.execute("INSERT OR REPLACE INTO event_fact(event,fact) VALUES(?,?)", {event, d.at("fact")});
  }
  // Leaving out the note does not keep the old one, as the UPDATE writes that column every time.
  std::string note = db::text(has(d, "note") ? d.at("note") : Json(""), 2000, false);
  c.execute("UPDATE event SET status=?,note=?,updated=? WHERE id=?", {status, note, db::now(), event});
  return event;
}

}  // namespace

Json manage_event(const Json& d) {
  // The ids are read first, so that a malformed one is refused before the
  // branch is chosen (false or "1" would pick or skip one).
  const Json& p = request::checked_id(need(d, "p"));
  for (const char* key : {"sample", "article", "event"}) request::set_id(json::get(d, key));
  return db::db(true, [&](db::Conn& c) {
    db::writable(c, p);
    // The first match wins: a request with both sample and article links only the sample, and any
    // status in it is ignored.
    Json id = set(d, "sample") ? link_sample(c, p, d) : set(d, "article") ? link_article(c, p, d) : review(c, p, d);
    return Json{{"id", id}};
  });
}

}  // namespace tav::watch
