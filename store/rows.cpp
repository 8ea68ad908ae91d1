// The row helpers of tav::db: the first row or all rows as mappings, JSON
// columns (with the two caches of parsed texts), validated short texts and
// integers, the clock and the writable-project check.
#include <cmath>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/clock.h"
#include "base/num.h"
#include "base/text.h"
#include "store/db.h"

namespace tav::db {

// Turns query results and loosely typed JSON values into checked ones; a missing row or a number
// out of range is thrown as ValueError. writable builds on one, and intact on rows. read is the
// parser behind both caches: read_shared keeps one list for all threads under g_shared_mutex,
// while read_kept keeps a map per thread and takes no lock. Both hand out shared pointers, so a
// value outlives its removal from the cache.
Json one(Conn& c, std::string_view sql, const Args& args) {
  Cursor cur = c.execute(sql, args);
  auto row = cur.fetchone();
  if (!row) throw ValueError(MISSING);
  return std::move(*row);
}

Json rows(Conn& c, std::string_view sql, const Args& args) { return c.execute(sql, args).fetchall(); }

// SQLite answers a sound database with the single row "ok", a damaged one with rows describing the
// faults. The value is taken by position, whatever the column is called.
bool intact(Conn& c) {
  Json check = rows(c, "PRAGMA integrity_check");
  return !check.empty() && check[0].begin().value() == Json("ok");
}

Json read(const Json& s, const Json& dflt) {
  if (!json::truthy(s)) return dflt;
  if (s.is_binary()) {
    const auto& b = s.get_binary();
    return json::parse(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
  if (!s.is_string()) {
    throw TypeError(std::string("the JSON object must be str, bytes or bytearray, not ") + s.type_name());
  }
  return json::parse(s.get_ref<const std::string&>());
}

namespace {

// Documents parsed by read_shared, most recently used first. Found by hash
// and then by the whole text, so only an identical text shares a value.
struct Parsed {
  std::size_t hash;
  std::string text;
  std::shared_ptr<const Json> value;
};
constexpr std::size_t SHARED_READS = 16;
std::mutex g_shared_mutex;
std::list<Parsed> g_shared;

}  // namespace

std::shared_ptr<const Json> read_shared(const Json& s) {
  if (!s.is_string() || s.get_ref<const std::string&>().empty()) return std::make_shared<const Json>(read(s));
  const std::string& text = s.get_ref<const std::string&>();
  const std::size_t hash = std::hash<std::string_view>{}(text);
  // Call only with g_shared_mutex held: a hit also moves its entry to the front, so even a lookup
  // changes the list.
  auto find = [&]() -> std::shared_ptr<const Json> {
    for (auto it = g_shared.begin(); it != g_shared.end(); ++it) {
      if (it->hash != hash || it->text != text) continue;
      g_shared.splice(g_shared.begin(), g_shared, it);
      return it->value;
    }
    return nullptr;
  };
  {
    std::lock_guard<std::mutex> lock(g_shared_mutex);
    if (auto found = find()) return found;
  }
  // Parsed outside the lock; two threads meeting a new text parse it twice.
  auto value = std::make_shared<const Json>(read(s));
  std::lock_guard<std::mutex> lock(g_shared_mutex);
  // Another thread may have added the text during the parse; its value is then returned and the
  // one parsed here dropped, so a text has one entry.
  if (auto found = find()) return found;
  g_shared.push_front(Parsed{hash, text, value});
  // A 17th entry pushes out the last one, unused for longest.
  if (g_shared.size() > SHARED_READS) g_shared.pop_back();
  return value;
}

std::shared_ptr<const Json> read_kept(const Json& s, const Json& dflt) {
  // These bypass the map: the result for an empty text depends on dflt, which is not part of the
  // key.
  if (!s.is_string() || s.get_ref<const std::string&>().empty() ||
      s.get_ref<const std::string&>().size() > READ_KEPT_TEXT)
    return std::make_shared<const Json>(read(s, dflt));
  thread_local std::unordered_map<std::string, std::shared_ptr<const Json>> kept;
  const std::string& text = s.get_ref<const std::string&>();
  auto found = kept.find(text);
  if (found != kept.end()) return found->second;
  auto value = std::make_shared<const Json>(read(s));
  // A full map is emptied whole; no order of use is kept.
  if (kept.size() >= READ_KEPT_TEXTS) kept.clear();
  kept.emplace(text, value);
  return value;
}

std::string dump(const Json& obj) { return json::dump(obj); }

std::string text(const Json& value, std::int64_t limit, bool required) {
  std::string s;
  if (!value.is_null()) {
    // The limit applies before stripping, so outer blanks count: "ab" with four spaces fails a
    // limit of 5. The required check comes after, so blanks alone do not satisfy it.
    if (!value.is_string() || static_cast<std::int64_t>(text::length(value.get_ref<const std::string&>())) > limit)
      throw ValueError("文本长度应在 " + std::to_string(limit) + " 字以内");
    s = text::strip(value.get_ref<const std::string&>());
  }
  if (required && s.empty()) throw ValueError("请填写必填内容");
  return s;
}

std::int64_t num(const Json& v, std::int64_t low, std::int64_t high) {
  static const char* bad = "数字格式无效";
  __int128 n;
  if (v.is_boolean()) {
    n = v.get<bool>() ? 1 : 0;
  } else if (v.is_number_unsigned()) {
    // Must precede the signed branch, since is_number_integer also holds for unsigned values. In
    // 128 bits 18446744073709551615 stays itself and fails the range check instead of turning into
    // -1.
    n = static_cast<__int128>(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    n = v.get<std::int64_t>();
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) throw ValueError(bad);
    // Cut toward zero before the range check: 3.9 counts as 3, and -0.5 passes a low of 0.
    double t = std::trunc(d);
    // Casting a double beyond the range of __int128 is undefined; anything below 1e30 in size
    // fits.
    if (t >= 1e30) n = INT_SATURATION;
    else if (t <= -1e30) n = -INT_SATURATION;
    else n = static_cast<__int128>(t);
  } else if (v.is_string()) {
    auto parsed = parse_int(v.get_ref<const std::string&>());
    if (!parsed) throw ValueError(bad);
    n = *parsed;
  } else {
    throw ValueError(bad);
  }
  if (n < low || n > high)
    throw ValueError("数值应在 " + std::to_string(low) + " 至 " + std::to_string(high) + " 之间");
  return static_cast<std::int64_t>(n);
}

std::int64_t now() { return clock::now_s(); }

Json writable(Conn& c, const Json& pid) {
  Json row = one(c, "SELECT * FROM project WHERE id=?", {pid});
  if (json::truthy(json::get(row, "demo"))) throw ValueError("演示项目为只读，请创建自己的监控项目");
  return row;
}

}  // namespace tav::db
