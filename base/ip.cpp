// Strict IPv4/IPv6 parsing and the RFC 5952 text form; see base/ip.h.
#include "base/ip.h"

#include <vector>

namespace tav::ip {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four strict dotted-decimal parts into out[0..3].
bool parse_v4_bytes(std::string_view s, std::uint8_t* out) {
  int part = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    int value = 0;
    while (i < s.size() && is_digit(s[i])) {
      if (i - start >= 3) return false;
      value = value * 10 + (s[i] - '0');
      ++i;
    }
    std::size_t len = i - start;
    if (len == 0 || value > 255) return false;
    if (len > 1 && s[start] == '0') return false;
    out[part++] = static_cast<std::uint8_t>(value);
    if (part == 4) return i == s.size();
    if (i >= s.size() || s[i] != '.') return false;
    ++i;
  }
}

}  // namespace

std::optional<Address> parse_v4(std::string_view text) {
  Address a;
  a.version = 4;
  if (!parse_v4_bytes(text, a.bytes.data())) return std::nullopt;
  return a;
}

std::optional<Address> parse_v6(std::string_view text) {
  Address a;
  a.version = 6;
  std::string_view s = text;
  if (auto pct = s.find('%'); pct != std::string_view::npos) {
    std::string_view zone = s.substr(pct + 1);
    if (zone.empty() || zone.find('%') != std::string_view::npos ||
        zone.find('/') != std::string_view::npos)
      return std::nullopt;
    a.zone = std::string(zone);
    s = s.substr(0, pct);
  }
  if (s.size() < 2) return std::nullopt;

  // Split into the groups before and after "::".
  std::vector<std::uint16_t> head, tail;
  bool compressed = false;
  std::size_t dbl = s.find("::");
  std::string_view left = s, right;
  if (dbl != std::string_view::npos) {
    compressed = true;
    left = s.substr(0, dbl);
    right = s.substr(dbl + 2);
    if (right.find("::") != std::string_view::npos) return std::nullopt;
  }

  // Parses colon-separated groups; a dotted IPv4 tail is allowed as the last
  // piece of the whole address only.
  auto parse_groups = [](std::string_view part, bool last_piece, std::vector<std::uint16_t>& out) {
    if (part.empty()) return true;
    std::size_t i = 0;
    while (true) {
      std::size_t end = part.find(':', i);
      std::string_view g = part.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
      if (end == std::string_view::npos && last_piece && g.find('.') != std::string_view::npos) {
        std::uint8_t v4[4];
        if (!parse_v4_bytes(g, v4)) return false;
        out.push_back(static_cast<std::uint16_t>(v4[0] << 8 | v4[1]));
        out.push_back(static_cast<std::uint16_t>(v4[2] << 8 | v4[3]));
        return true;
      }
      if (g.empty() || g.size() > 4) return false;
      unsigned v = 0;
      for (char c : g) {
        int h = hex_value(c);
        if (h < 0) return false;
        v = v * 16 + static_cast<unsigned>(h);
      }
      out.push_back(static_cast<std::uint16_t>(v));
      if (end == std::string_view::npos) return true;
      i = end + 1;
    }
  };

  if (!parse_groups(left, !compressed, head)) return std::nullopt;
  if (compressed && !parse_groups(right, true, tail)) return std::nullopt;
  std::size_t total = head.size() + tail.size();
  if (compressed ? total > 7 : total != 8) return std::nullopt;

  std::vector<std::uint16_t> groups(head);
  groups.resize(8 - tail.size(), 0);
  groups.insert(groups.end(), tail.begin(), tail.end());
  for (int i = 0; i < 8; ++i) {
    a.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    a.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
  }
  return a;
}

std::optional<Address> parse(std::string_view text) {
  if (auto a = parse_v4(text)) return a;
  return parse_v6(text);
}

std::string format(const Address& a) {
  static const char* hexd = "0123456789abcdef";
  if (a.version == 4) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
      if (i) out += '.';
      out += std::to_string(a.bytes[i]);
    }
    return out;
  }
  std::uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>(a.bytes[2 * i] << 8 | a.bytes[2 * i + 1]);

  std::string out;
  bool mapped = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFF;
  int groups = mapped ? 6 : 8;
  // Longest run (two or more) of zero groups, the first of equal runs.
  int best = -1, best_len = 1;
  for (int i = 0; i < groups;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < groups && g[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  for (int i = 0; i < groups;) {
    if (i == best) {
      out += "::";
      i += best_len;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::string h;
    unsigned v = g[i];
    do {
      h.insert(h.begin(), hexd[v & 0xF]);
      v >>= 4;
    } while (v);
    out += h;
    ++i;
  }
  if (mapped) {
    if (out.back() != ':') out += ':';
    for (int i = 12; i < 16; ++i) {
      if (i > 12) out += '.';
      out += std::to_string(a.bytes[i]);
    }
  }
  if (!a.zone.empty()) out += "%" + a.zone;
  return out;
}

std::optional<std::string> canonical(std::string_view text) {
  auto a = parse(text);
  if (!a) return std::nullopt;
  return format(*a);
}

bool is_loopback(const Address& a) {
  if (a.version == 4) return a.bytes[0] == 127;
  for (int i = 0; i < 15; ++i)
    if (a.bytes[i]) return false;
  return a.bytes[15] == 1;
}

bool is_unspecified(const Address& a) {
  int n = a.version == 4 ? 4 : 16;
  for (int i = 0; i < n; ++i)
    if (a.bytes[i]) return false;
  return true;
}

bool is_multicast(const Address& a) {
  if (a.version == 4) return (a.bytes[0] & 0xF0) == 0xE0;
  return a.bytes[0] == 0xFF;
}

}  // namespace tav::ip
