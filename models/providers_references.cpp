// Collects the web sources a reply cites, wherever the service puts them. The
// walk keeps its own stack: replies are hostile input and their nesting is
// bounded only by what the transport accepted as JSON.
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "models/providers.h"

namespace tav::providers {
namespace {

// Counts distinct addresses, not mentions: once the list is full, a repeat of a listed address can
// still add its cited flag and ids.
constexpr std::size_t MAX_SOURCES = 100;

// 1 to 5 decimal digits of any script.
bool short_digits(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    if (!text::is_digit(text::decode_one(s, i, len))) return false;
    // The step is the byte length of the decoded character, while n counts characters, so five
    // multi-byte digits pass and the sixth digit of "123456" ends the scan.
    i += len;
    if (++n > 5) return false;
  }
  return n > 0;
}

// The citation number of an index, id or ref_id value, or "".
std::string citation_number(const Json& v) {
  std::string s;
  if (v.is_string()) {
    s = v.get<std::string>();
  } else if (v.is_number_integer()) {
    s = v.dump();
  } else {
    return "";
  }
  // "REF_12" becomes "12", and a bare "ref_" becomes "", which short_digits refuses. An integer
  // such as -3 is dumped as "-3" and fails on the sign.
  if (s.size() >= 4 && text::ascii_lower(std::string_view(s).substr(0, 4)) == "ref_") s.erase(0, 4);
  return short_digits(s) ? s : "";
}

const Json& first_non_empty(const Json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    const Json& v = json::get(obj, k);
    if (json::truthy(v)) return v;
  }
  return json::get(obj, "");  // null
}

struct Item {
  // The set mirrors the record's citation_ids so that duplicates are found without scanning the
  // array.
  Json record;
  std::unordered_set<std::string> ids;
};

}  // namespace

Json references(const Json& value) {
  std::vector<Item> items;
  // Holds positions rather than pointers, because items may reallocate as it grows.
  std::unordered_map<std::string, std::size_t> index;
  // Pointers lead into value, which must outlive the walk unchanged. The flag says whether an
  // enclosing node was already a citation.
  std::vector<std::pair<const Json*, bool>> stack{{&value, false}};
  while (!stack.empty()) {
    // A copy, not a reference: pop_back destroys the entry on the next line.
    auto [node, inherited] = stack.back();
    stack.pop_back();
    if (node->is_array()) {
      // Pushed backwards so that the first element is popped first, which keeps sources in
      // document order.
      for (auto it = node->rbegin(); it != node->rend(); ++it) stack.emplace_back(&*it, inherited);
      continue;
    }
    if (!node->is_object()) continue;

    const Json& type = json::get(*node, "type");
    const Json& cited_flag = json::get(*node, "cited");
    const bool cited = inherited || type == "url_citation" || type == "citation" ||
                       (cited_flag.is_boolean() && cited_flag.get<bool>());

    const Json& address = first_non_empty(*node, {"url", "link", "Url"});
    if (address.is_string()) {
      const std::string& url = address.get_ref<const std::string&>();
      if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) {
        auto found = index.find(url);
        Item* item = nullptr;
        if (found != index.end()) {
          item = &items[found->second];
        } else if (items.size() < MAX_SOURCES) {
          // Addresses met after the hundredth are dropped anyway, so they
          // never get an item.
          const Json& title = first_non_empty(*node, {"title", "Title", "name"});
          // Must run before push_back: the current size is the position the new item is about to
          // get.
          index.emplace(url, items.size());
          items.push_back({Json{{"url", url}, {"title", title.is_null() ? "" : json::text_form(title)}}, {}});
          item = &items.back();
        }
        if (item) {
          // The flag is set but not cleared, so one cited mention is enough, and a source without
          // one has no "cited" key.
          if (cited) item->record["cited"] = true;
          auto add_id = [&](const std::string& id) {
            if (id.empty() || !item->ids.insert(id).second) return;
            item->record["citation_ids"].push_back(id);
          };
          const Json& ids = json::get(*node, "citation_ids");
          if (ids.is_array())
            for (const Json& id : ids)
              if (id.is_string() && short_digits(id.get_ref<const std::string&>())) add_id(id.get<std::string>());
          for (const char* k : {"index", "id", "ref_id"}) add_id(citation_number(json::get(*node, k)));
        }
      }
    }

    std::vector<std::pair<const Json*, bool>> children;
    // The key itself marks a citation: in {"url_citation": {"url": ...}} the inner object counts
    // as cited without a type of its own.
    for (auto it = node->begin(); it != node->end(); ++it)
      if (it->is_object() || it->is_array()) children.emplace_back(&*it, cited || it.key() == "url_citation");
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  Json out = Json::array();
  for (Item& item : items) out.push_back(std::move(item.record));
  return out;
}

}  // namespace tav::providers
