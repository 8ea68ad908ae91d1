// The bounded table of refusal spells by reason and client (spell.h).
#include "base/spell.h"

#include <algorithm>
#include <functional>

#include "base/ip.h"

namespace tav {

bool SpellTable::note(const std::string& reason, const std::string& who, double now) {
  const std::string client = ip::host_key(who);
  std::lock_guard<std::mutex> lock(mu_);
  Reason& r = reasons_[reason];
  const std::uint64_t touched = ++r.touches;
  if (auto it = r.entries.find(client); it != r.entries.end()) {
    Entry& e = it->second;
    r.standing.erase({e.count, e.touched, &it->first});
    ++e.count;
    e.touched = touched;
    e.last = now;
    r.standing.insert({e.count, e.touched, &it->first});
    if (e.first_unreported < 0) e.first_unreported = now;
    if (r.first_unreported < 0) r.first_unreported = now;
    return false;
  }
  Entry e;
  if (r.entries.size() >= limits_.capacity && !r.standing.empty()) {
    // The least counted place of this reason goes (its untold refusals to
    // the reason's tally), and the newcomer ranks from its count: other
    // reasons' places are never taken, and a source refused more often than
    // the share turns over is never the least.
    const auto least = r.entries.find(*std::get<2>(*r.standing.begin()));
    const Entry& gone = least->second;
    if (gone.own() > gone.reported) {
      r.others += gone.own() - gone.reported;
      const std::uint64_t h = std::hash<std::string>{}(least->first);
      if (r.gone.size() < GONE_CLIENTS) r.gone.insert(h);
      else if (!r.gone.count(h)) r.gone_overflow = true;
      if (r.first_unreported < 0 || gone.first_unreported < r.first_unreported)
        r.first_unreported = gone.first_unreported;
    }
    e.taken = gone.count;
    remove(r, least);
  }
  e.count = e.taken + 1;
  e.touched = touched;
  e.first_unreported = e.last = now;  // a spell is due a period after it began
  if (starts_since_ < 0 || now - starts_since_ >= limits_.report_s) {
    starts_since_ = now;
    started_ = 0;
  }
  const bool starts = started_ < limits_.starts;
  if (starts) {
    ++started_;
    e.reported = 1;
  } else if (r.first_unreported < 0) {
    r.first_unreported = now;
  }
  const auto it = r.entries.emplace(client, e).first;
  r.standing.insert({e.count, e.touched, &it->first});
  return starts;
}

void SpellTable::remove(Reason& r, std::unordered_map<std::string, Entry>::iterator it) {
  r.standing.erase({it->second.count, it->second.touched, &it->first});
  r.entries.erase(it);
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
  std::vector<Report> out;
  for (auto it = reasons_.begin(); it != reasons_.end();) {
    const std::string& name = it->first;
    Reason& r = it->second;
    // Due: something unreported that has lasted a report period or whose
    // spell has ended, and no report of the reason within the last period.
    bool ready = r.others > 0 && (all || now - r.first_unreported >= limits_.report_s);
    for (const auto& [client, e] : r.entries)
      if (e.own() > e.reported)
        ready = ready || all || now - e.last > limits_.gap_s || now - e.first_unreported >= limits_.report_s;
    if (ready && (all || r.last_report < 0 || now - r.last_report >= limits_.report_s)) {
      Report rep;
      rep.reason = name;
      rep.span_s = now - (r.last_report >= 0 ? r.last_report : r.first_unreported);
      rep.others = r.others;
      std::vector<std::pair<const std::string*, Entry*>> fresh;
      for (auto& [client, e] : r.entries)
        if (e.own() > e.reported) fresh.emplace_back(&client, &e);
      std::sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) {
        const std::uint64_t x = a.second->own() - a.second->reported, y = b.second->own() - b.second->reported;
        return x != y ? x > y : *a.first < *b.first;
      });
      // Sources are counted by who they are, not by how often the table
      // turned them out: a client that left and came back is one.
      std::unordered_set<std::uint64_t> others = std::move(r.gone);
      for (std::size_t i = 0; i < fresh.size(); ++i) {
        Entry& e = *fresh[i].second;
        const std::uint64_t unreported = e.own() - e.reported;
        rep.count += unreported;
        if (i >= named) {
          rep.others += unreported;
          others.insert(std::hash<std::string>{}(*fresh[i].first));
        }
        e.reported = e.own();
        e.first_unreported = -1;
      }
      for (std::size_t i = 0; i < fresh.size() && i < named; ++i) {
        const Entry& e = *fresh[i].second;
        rep.named.push_back(Client{*fresh[i].first, e.own(), now - e.last > limits_.gap_s});
        others.erase(std::hash<std::string>{}(*fresh[i].first));
      }
      rep.other_clients = others.size();
      rep.at_least = r.gone_overflow;
      rep.count += r.others;
      r.others = 0;
      r.gone = {};
      r.gone_overflow = false;
      r.first_unreported = -1;
      r.last_report = now;
      out.push_back(std::move(rep));
    }
    // Spells that have ended and have nothing left to tell give their place back.
    for (auto e = r.entries.begin(); e != r.entries.end();) {
      const auto next = std::next(e);
      if (e->second.own() <= e->second.reported && (all || now - e->second.last > limits_.gap_s)) remove(r, e);
      e = next;
    }
    const bool idle = r.others == 0 && (r.last_report < 0 || now - r.last_report >= limits_.report_s);
    it = idle && r.entries.empty() ? reasons_.erase(it) : std::next(it);
  }
  return out;
}

}  // namespace tav
