// The bounded table of refusal spells by reason and client (spell.h).
#include "base/spell.h"

#include <algorithm>

namespace tav {

bool SpellTable::note(const std::string& reason, const std::string& client, double now) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string key = reason + "\n" + client;
  Reason& r = reasons_[reason];
  if (auto it = index_.find(key); it != index_.end()) {
    Entry& e = entries_[it->second];
    ++e.count;
    e.last = now;
    if (e.first_unreported < 0) e.first_unreported = now;
    if (r.first_unreported < 0) r.first_unreported = now;
    return false;
  }
  Entry e{reason, client, 1, 0, 0, now, now};
  if (entries_.size() >= limits_.capacity) {
    // The least counted place goes (its refusals stay in its reason's
    // tally); the newcomer takes its standing, so a client that keeps
    // coming is not pushed out by a crowd of one-off addresses.
    std::size_t least = 0;
    for (std::size_t i = 1; i < entries_.size(); ++i) {
      const Entry& a = entries_[i];
      const Entry& b = entries_[least];
      if (a.count + a.earlier < b.count + b.earlier || (a.count + a.earlier == b.count + b.earlier && a.last < b.last))
        least = i;
    }
    const Entry& gone = entries_[least];
    Reason& of = reasons_[gone.reason];
    if (gone.count > gone.reported) {
      of.others += gone.count - gone.reported;
      ++of.other_clients;
      if (of.first_unreported < 0 || gone.first_unreported < of.first_unreported)
        of.first_unreported = gone.first_unreported;
    }
    e.earlier = gone.count + gone.earlier;
    remove(least);
  }
  if (starts_since_ < 0 || now - starts_since_ >= limits_.report_s) {
    starts_since_ = now;
    started_ = 0;
  }
  const bool starts = started_ < limits_.starts;
  if (starts) {
    ++started_;
    e.reported = 1;
  } else {
    e.first_unreported = now;
    if (r.first_unreported < 0) r.first_unreported = now;
  }
  index_[key] = entries_.size();
  entries_.push_back(std::move(e));
  return starts;
}

void SpellTable::remove(std::size_t i) {
  index_.erase(entries_[i].reason + "\n" + entries_[i].client);
  if (i + 1 != entries_.size()) {
    entries_[i] = std::move(entries_.back());
    index_[entries_[i].reason + "\n" + entries_[i].client] = i;
  }
  entries_.pop_back();
}

std::vector<SpellTable::Report> SpellTable::due(double now, std::size_t named) {
  std::lock_guard<std::mutex> lock(mu_);
  return reports(now, named, false);
}

std::vector<SpellTable::Report> SpellTable::flush(double now, std::size_t named) {
  std::lock_guard<std::mutex> lock(mu_);
  return reports(now, named, true);
}

std::vector<SpellTable::Report> SpellTable::reports(double now, std::size_t named, bool all) {
  // Which reasons are due: something unreported that has lasted a report
  // period or whose spell has ended, and no report of the reason within
  // the last period.
  std::map<std::string, bool> ready;
  for (const auto& [name, r] : reasons_)
    if (r.others > 0) ready[name] = all || now - r.first_unreported >= limits_.report_s;
  for (const Entry& e : entries_) {
    if (e.count <= e.reported) continue;
    bool& ok = ready[e.reason];
    ok = ok || all || now - e.last > limits_.gap_s || now - e.first_unreported >= limits_.report_s;
  }
  std::vector<Report> out;
  for (const auto& [name, ok] : ready) {
    Reason& r = reasons_[name];
    if (!ok || (!all && r.last_report >= 0 && now - r.last_report < limits_.report_s)) continue;
    Report rep;
    rep.reason = name;
    rep.span_s = now - (r.last_report >= 0 ? r.last_report : r.first_unreported);
    rep.others = r.others;
    rep.other_clients = r.other_clients;
    std::vector<Entry*> fresh;
    for (Entry& e : entries_)
      if (e.reason == name && e.count > e.reported) fresh.push_back(&e);
    std::sort(fresh.begin(), fresh.end(), [](const Entry* a, const Entry* b) {
      return a->count - a->reported > b->count - b->reported;
    });
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      Entry& e = *fresh[i];
      const std::uint64_t unreported = e.count - e.reported;
      rep.count += unreported;
      if (i < named) {
        rep.named.push_back(Client{e.client, e.count, now - e.last > limits_.gap_s});
      } else {
        rep.others += unreported;
        ++rep.other_clients;
      }
      e.reported = e.count;
      e.first_unreported = -1;
    }
    rep.count += r.others;
    r.others = r.other_clients = 0;
    r.first_unreported = -1;
    r.last_report = now;
    out.push_back(std::move(rep));
  }
  // Spells that have ended and have nothing left to tell give their place back.
  for (std::size_t i = entries_.size(); i-- > 0;)
    if (entries_[i].count <= entries_[i].reported && (all || now - entries_[i].last > limits_.gap_s)) remove(i);
  for (auto it = reasons_.begin(); it != reasons_.end();) {
    const bool idle = it->second.others == 0 && (it->second.last_report < 0 || now - it->second.last_report >= limits_.report_s);
    bool live = false;
    if (idle)
      for (const Entry& e : entries_)
        if (e.reason == it->first) {
          live = true;
          break;
        }
    it = idle && !live ? reasons_.erase(it) : std::next(it);
  }
  return out;
}

}  // namespace tav
