// The bounded table of refusal spells by reason and client (spell.h).
#include "base/spell.h"

#include <algorithm>
#include <functional>

namespace tav {

bool SpellTable::note(const std::string& reason, const std::string& client, double now) {
  std::lock_guard<std::mutex> lock(mu_);
  Reason& r = reasons_[reason];
  if (auto it = r.index.find(client); it != r.index.end()) {
    Entry& e = r.entries[it->second];
    ++e.count;
    e.last = now;
    if (e.first_unreported < 0) e.first_unreported = now;
    if (r.first_unreported < 0) r.first_unreported = now;
    return false;
  }
  Entry e{client, 1, 0, now, now};
  if (r.entries.size() >= limits_.capacity) {
    // The least counted place of this reason goes (its refusals stay in
    // the reason's tally, its count with the reason). Other reasons'
    // places are never taken: a flood of cheap refusals cannot push a
    // guesser out.
    std::size_t least = 0;
    for (std::size_t i = 1; i < r.entries.size(); ++i) {
      const Entry& a = r.entries[i];
      const Entry& b = r.entries[least];
      if (a.count < b.count || (a.count == b.count && a.last < b.last)) least = i;
    }
    const Entry& gone = r.entries[least];
    const std::uint64_t h = std::hash<std::string>{}(gone.client);
    if (gone.count > gone.reported) {
      r.others += gone.count - gone.reported;
      if (r.gone.size() < GONE_CLIENTS) r.gone.insert(h);
      else if (!r.gone.count(h)) r.gone_overflow = true;
      if (r.first_unreported < 0 || gone.first_unreported < r.first_unreported)
        r.first_unreported = gone.first_unreported;
    }
    r.own[h] = {gone.count, gone.last, ++r.turns};
    r.turned.emplace_back(h, r.turns);
    while (r.turned.size() > GONE_CLIENTS) {
      const auto [old, turn] = r.turned.front();
      r.turned.pop_front();
      if (auto it = r.own.find(old); it != r.own.end() && it->second.turn == turn) r.own.erase(it);
    }
    remove(r, least);
  }
  // A client turned out within its spell goes on with its own count, every
  // refusal of it already told or in the tally of others.
  if (auto it = r.own.find(std::hash<std::string>{}(client)); it != r.own.end()) {
    const Reason::Own was = it->second;
    r.own.erase(it);
    if (now - was.last <= limits_.gap_s) {
      e.count = was.count + 1;
      e.reported = was.count;
      if (r.first_unreported < 0) r.first_unreported = now;
      r.index[client] = r.entries.size();
      r.entries.push_back(std::move(e));
      return false;
    }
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
  r.index[client] = r.entries.size();
  r.entries.push_back(std::move(e));
  return starts;
}

void SpellTable::remove(Reason& r, std::size_t i) {
  r.index.erase(r.entries[i].client);
  if (i + 1 != r.entries.size()) {
    r.entries[i] = std::move(r.entries.back());
    r.index[r.entries[i].client] = i;
  }
  r.entries.pop_back();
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
    for (const Entry& e : r.entries)
      if (e.count > e.reported)
        ready = ready || all || now - e.last > limits_.gap_s || now - e.first_unreported >= limits_.report_s;
    if (ready && (all || r.last_report < 0 || now - r.last_report >= limits_.report_s)) {
      Report rep;
      rep.reason = name;
      rep.span_s = now - (r.last_report >= 0 ? r.last_report : r.first_unreported);
      rep.others = r.others;
      std::vector<Entry*> fresh;
      for (Entry& e : r.entries)
        if (e.count > e.reported) fresh.push_back(&e);
      std::sort(fresh.begin(), fresh.end(), [](const Entry* a, const Entry* b) {
        return a->count - a->reported > b->count - b->reported;
      });
      // Sources are counted by who they are, not by how often the table
      // turned them out: a client that left and came back is one.
      std::unordered_set<std::uint64_t> others = std::move(r.gone);
      for (std::size_t i = 0; i < fresh.size(); ++i) {
        Entry& e = *fresh[i];
        const std::uint64_t unreported = e.count - e.reported;
        rep.count += unreported;
        if (i >= named) {
          rep.others += unreported;
          others.insert(std::hash<std::string>{}(e.client));
        }
        e.reported = e.count;
        e.first_unreported = -1;
      }
      for (std::size_t i = 0; i < fresh.size() && i < named; ++i) {
        const Entry& e = *fresh[i];
        rep.named.push_back(Client{e.client, e.count, now - e.last > limits_.gap_s});
        others.erase(std::hash<std::string>{}(e.client));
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
    for (std::size_t i = r.entries.size(); i-- > 0;)
      if (r.entries[i].count <= r.entries[i].reported && (all || now - r.entries[i].last > limits_.gap_s)) remove(r, i);
    const bool idle = r.others == 0 && (r.last_report < 0 || now - r.last_report >= limits_.report_s);
    it = idle && r.entries.empty() ? reasons_.erase(it) : std::next(it);
  }
  return out;
}

}  // namespace tav
