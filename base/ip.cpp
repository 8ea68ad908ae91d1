// Strict IP address parsing, canonical text and the special-purpose address
// tables. The tables follow the IANA IPv4 and IPv6 special-purpose address
// registries ("globally reachable: false" blocks with their reachable
// exceptions) and the IPv6 address space registry for the reserved blocks.
#include "base/ip.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tav::ip {
namespace {

// Parses address text into bytes, writes bytes back as canonical text, and classifies addresses by
// comparing leading bits with network tables. Both parsers fill the same Address in network byte
// order, so the prefix comparison works alike for either version. The tables are themselves
// written as text and go through the same parsers when first needed. Callers parse first and then
// pass the Address to the class checks, which do no validation of their own.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything that is not a hex digit; parse_v6 relies on that to refuse the group.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One IPv4 part: 1-3 ASCII digits, no leading zero, at most 255.
std::optional<int> octet(std::string_view s) {
  // The length limit also bounds the sum below at 999, so it cannot overflow.
  if (s.empty() || s.size() > 3) return std::nullopt;
  for (char c : s)
    if (!is_digit(c)) return std::nullopt;
  // A leading zero is refused because some other parsers read such a part as octal, where "010"
  // would mean 8.
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  if (v > 255) return std::nullopt;
  return v;
}

// Needs room for four bytes at `out`, and may have written some of them before it returns false.
bool parse_quad(std::string_view text, std::uint8_t* out) {
  int n = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos
                                                                              : dot - start);
    // Checked before the write, so a fifth part cannot land beyond the four bytes.
    if (n == 4) return false;
    auto v = octet(part);
    if (!v) return false;
    out[n++] = static_cast<std::uint8_t>(*v);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return n == 4;
}

// The twelve unused bytes stay zero, which the defaulted equality needs, as it compares the whole
// array.
Address make_v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  Address r;
  r.version = 4;
  r.b[0] = a, r.b[1] = b, r.b[2] = c, r.b[3] = d;
  return r;
}

struct Net {
  Address net;
  int prefix;
};

// Meant for the literals of the tables below: the parse result is dereferenced unchecked, so each
// entry must be a valid address followed by "/" and a prefix length.
Net v4net(const char* text) {
  std::string s(text);
  auto slash = s.find('/');
  Net n{*parse_v4(s.substr(0, slash)), std::stoi(s.substr(slash + 1))};
  return n;
}

Net v6net(const char* text) {
  std::string s(text);
  auto slash = s.find('/');
  Net n{*parse_v6(s.substr(0, slash)), std::stoi(s.substr(slash + 1))};
  return n;
}

bool in_any(const Address& a, const std::vector<Net>& nets) {
  for (const auto& n : nets)
    if (in_network(a, n.net, n.prefix)) return true;
  return false;
}

const std::vector<Net>& v4_not_global() {
  static const std::vector<Net> nets = {
      v4net("0.0.0.0/8"),       v4net("10.0.0.0/8"),      v4net("127.0.0.0/8"),
      v4net("169.254.0.0/16"),  v4net("172.16.0.0/12"),   v4net("192.0.0.0/24"),
      v4net("192.0.0.170/31"),  v4net("192.0.2.0/24"),    v4net("192.168.0.0/16"),
      v4net("198.18.0.0/15"),   v4net("198.51.100.0/24"), v4net("203.0.113.0/24"),
      v4net("240.0.0.0/4"),     v4net("255.255.255.255/32"),
  };
  return nets;
}

const std::vector<Net>& v4_reachable_exceptions() {
  static const std::vector<Net> nets = {v4net("192.0.0.9/32"), v4net("192.0.0.10/32")};
  return nets;
}

const std::vector<Net>& v6_not_global() {
  // Listing ::ffff:0:0/96 makes each IPv4-mapped address private, even one that carries a public
  // IPv4 address; callers that care about the latter use reached_v4 first.
  static const std::vector<Net> nets = {
      v6net("::1/128"),      v6net("::/128"),         v6net("::ffff:0:0/96"),
      v6net("64:ff9b:1::/48"), v6net("100::/64"),     v6net("2001::/23"),
      v6net("2001:db8::/32"), v6net("2002::/16"),     v6net("3fff::/20"),
      v6net("5f00::/16"),    v6net("fc00::/7"),       v6net("fe80::/10"),
  };
  return nets;
}

// These blocks all lie within 2001::/23, so they matter only as exceptions to that entry.
const std::vector<Net>& v6_reachable_exceptions() {
  static const std::vector<Net> nets = {
      v6net("2001:1::1/128"), v6net("2001:1::2/128"), v6net("2001:3::/32"),
      v6net("2001:4:112::/48"), v6net("2001:20::/28"), v6net("2001:30::/28"),
  };
  return nets;
}

// The blocks leave four gaps: 2000::/3, fc00::/7, fe80::/10 and ff00::/8. They overlap the
// not-global table, so ::1 is both reserved and private.
const std::vector<Net>& v6_reserved() {
  static const std::vector<Net> nets = {
      v6net("::/8"),    v6net("100::/8"),  v6net("200::/7"),  v6net("400::/6"),
      v6net("800::/5"), v6net("1000::/4"), v6net("4000::/3"), v6net("6000::/3"),
      v6net("8000::/3"), v6net("a000::/3"), v6net("c000::/3"), v6net("e000::/4"),
      v6net("f000::/5"), v6net("f800::/6"), v6net("fe00::/9"), v6net("fec0::/10"),
  };
  return nets;
}

}  // namespace

std::optional<Address> parse_v4(std::string_view text) {
  Address a;
  a.version = 4;
  if (!parse_quad(text, a.b.data())) return std::nullopt;
  return a;
}

std::optional<Address> parse_v6(std::string_view text) {
  Address a;
  a.version = 6;
  // The zone is cut off before the split at ":", so a colon inside it is not taken for a group
  // separator.
  if (auto pct = text.find('%'); pct != std::string_view::npos) {
    std::string_view zone = text.substr(pct + 1);
    if (zone.empty() || zone.find('%') != std::string_view::npos) return std::nullopt;
    a.zone = std::string(zone);
    text = text.substr(0, pct);
  }
  if (text.size() < 2) return std::nullopt;

  // Split at ":"; remember where the one "::" stands.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t c = text.find(':', start);
    parts.push_back(text.substr(start, c == std::string_view::npos ? std::string_view::npos
                                                                    : c - start));
    if (c == std::string_view::npos) break;
    start = c + 1;
  }
  // Even "::" splits into three empty parts, so fewer than three cannot be a complete address.
  if (parts.size() < 3) return std::nullopt;

  // A trailing dotted quad stands for two groups.
  std::vector<std::uint16_t> tail_v4;
  if (parts.back().find('.') != std::string_view::npos) {
    std::uint8_t q[4];
    if (!parse_quad(parts.back(), q)) return std::nullopt;
    parts.pop_back();
    // The empty placeholder keeps the part count, so the last index still marks where the two IPv4
    // groups go.
    parts.push_back("");  // placeholder, replaced below
    tail_v4 = {static_cast<std::uint16_t>(q[0] << 8 | q[1]),
               static_cast<std::uint16_t>(q[2] << 8 | q[3])};
  }

  // Leading "::" gives two empty parts at the front, trailing "::" two at the
  // end; "::" in the middle gives one. A single leading or trailing ":" is an
  // error.
  std::size_t n = parts.size();
  std::vector<std::uint16_t> head, tail;
  int gap = -1;  // index in the group list where the zeros go
  std::size_t i = 0, end = n;
  if (parts[0].empty()) {
    if (!parts[1].empty()) return std::nullopt;
    // Skipping one of the two empty parts leaves the other to mark the gap. For "::" both ends are
    // trimmed and a single empty part remains, giving eight zero groups.
    i = 1;
  }
  if (tail_v4.empty() && parts[n - 1].empty()) {
    if (!parts[n - 2].empty()) return std::nullopt;
    end = n - 1;
  }
  std::vector<std::uint16_t> groups;
  for (std::size_t k = i; k < end; ++k) {
    std::string_view p = parts[k];
    bool is_v4_slot = !tail_v4.empty() && k == n - 1;
    if (is_v4_slot) {
      groups.push_back(tail_v4[0]);
      groups.push_back(tail_v4[1]);
      continue;
    }
    if (p.empty()) {
      if (gap >= 0) return std::nullopt;  // a second "::"
      gap = static_cast<int>(groups.size());
      continue;
    }
    // Four hex digits are at most 0xFFFF, so the later cast to 16 bits loses nothing.
    if (p.size() > 4) return std::nullopt;
    int v = 0;
    for (char c : p) {
      int h = hex_value(c);
      if (h < 0) return std::nullopt;
      v = v * 16 + h;
    }
    groups.push_back(static_cast<std::uint16_t>(v));
  }
  if (gap >= 0) {
    // "::" has to stand for at least one group, so eight written groups beside it are refused.
    if (groups.size() > 7) return std::nullopt;
    // For "2001:db8::1" there are three groups and gap is 2, so five zeros go in before the final
    // 1.
    groups.insert(groups.begin() + gap, 8 - groups.size(), 0);
  } else if (groups.size() != 8) {
    return std::nullopt;
  }
  for (int g = 0; g < 8; ++g) {
    a.b[2 * g] = static_cast<std::uint8_t>(groups[g] >> 8);
    a.b[2 * g + 1] = static_cast<std::uint8_t>(groups[g] & 0xFF);
  }
  return a;
}

std::optional<Address> parse(std::string_view text) {
  if (auto a = parse_v4(text)) return a;
  return parse_v6(text);
}

std::string to_string(const Address& a) {
  char buf[64];
  if (a.version == 4) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a.b[0], a.b[1], a.b[2], a.b[3]);
    return buf;
  }
  std::string out;
  if (auto v4 = mapped_v4(a)) {
    // The recursion ends at once, since the inner address has version 4.
    out = "::ffff:" + to_string(*v4);
  } else {
    std::uint16_t g[8];
    for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>(a.b[2 * i] << 8 | a.b[2 * i + 1]);
    int best = -1, best_len = 0;
    for (int i = 0; i < 8;) {
      if (g[i] != 0) { ++i; continue; }
      int j = i;
      while (j < 8 && g[j] == 0) ++j;
      // The strict comparison keeps the first of two equal runs.
      if (j - i > best_len) best = i, best_len = j - i;
      i = j;
    }
    if (best_len < 2) best = -1;
    for (int i = 0; i < 8; ++i) {
      if (i == best) {
        out += "::";
        // The loop's own increment adds the last step past the run.
        i += best_len - 1;
        continue;
      }
      // After "::" the text already ends in a colon, and a further one would make it invalid.
      if (!out.empty() && out.back() != ':') out += ':';
      std::snprintf(buf, sizeof buf, "%x", g[i]);
      out += buf;
    }
  }
  if (!a.zone.empty()) out += "%" + a.zone;
  return out;
}

bool in_network(const Address& a, const Address& net, int prefix) {
  if (a.version != net.version) return false;
  int full = prefix / 8, rest = prefix % 8;
  for (int i = 0; i < full; ++i)
    if (a.b[i] != net.b[i]) return false;
  // With no bits left over, b[full] is not read; at prefix 128 that index would be past the array.
  if (rest) {
    std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    if ((a.b[full] & mask) != (net.b[full] & mask)) return false;
  }
  return true;
}

std::optional<Address> mapped_v4(const Address& a) {
  if (a.version != 6) return std::nullopt;
  for (int i = 0; i < 10; ++i)
    if (a.b[i]) return std::nullopt;
  if (a.b[10] != 0xFF || a.b[11] != 0xFF) return std::nullopt;
  return make_v4(a.b[12], a.b[13], a.b[14], a.b[15]);
}

std::optional<std::string> peer_text(std::string_view text) {
  auto a = parse(text);
  if (!a) return std::nullopt;
  if (auto v4 = mapped_v4(*a)) return to_string(*v4);
  return to_string(*a);
}

Address network(const Address& a, int prefix) {
  Address out;
  out.version = a.version;
  const int bytes = a.version == 4 ? 4 : 16;
  for (int i = 0; i < bytes; ++i) {
    const int keep = std::clamp(prefix - 8 * i, 0, 8);
    // Shifting 0xFF00 right by keep leaves the wanted mask in the low byte: keep 4 gives 0xF0, 0
    // gives 0x00 and 8 gives 0xFF.
    out.b[i] = static_cast<std::uint8_t>(a.b[i] & (0xFF00 >> keep));
  }
  return out;
}

std::string host_key(std::string_view client) {
  auto a = parse(client);
  // Mapped addresses are returned as written because their first 64 bits are all zero; grouping
  // them would put every IPv4 client under "::/64".
  if (!a || a->version != 6 || mapped_v4(*a)) return std::string(client);
  return to_string(network(*a, HOST_PREFIX_V6)) + "/" + std::to_string(HOST_PREFIX_V6);
}

std::optional<Address> reached_v4(const Address& a) {
  if (a.version != 6) return std::nullopt;
  if (auto m = mapped_v4(a)) return m;
  static const Net nat64 = v6net("64:ff9b::/96");
  // A /96 prefix covers the first twelve bytes, so the IPv4 address is in the last four:
  // 64:ff9b::a00:1 gives 10.0.0.1.
  if (in_network(a, nat64.net, nat64.prefix)) return make_v4(a.b[12], a.b[13], a.b[14], a.b[15]);
  return std::nullopt;
}

bool is_loopback(const Address& a) {
  if (a.version == 4) return a.b[0] == 127;
  for (int i = 0; i < 15; ++i)
    if (a.b[i]) return false;
  return a.b[15] == 1;
}

bool is_unspecified(const Address& a) {
  int n = a.version == 4 ? 4 : 16;
  for (int i = 0; i < n; ++i)
    if (a.b[i]) return false;
  return true;
}

bool is_link_local(const Address& a) {
  if (a.version == 4) return a.b[0] == 169 && a.b[1] == 254;
  // The mask keeps the top two bits of the second byte, so fe80 to febf match.
  return a.b[0] == 0xFE && (a.b[1] & 0xC0) == 0x80;
}

bool is_multicast(const Address& a) {
  if (a.version == 4) return (a.b[0] & 0xF0) == 224;
  return a.b[0] == 0xFF;
}

bool is_reserved(const Address& a) {
  if (a.version == 4) return (a.b[0] & 0xF0) == 240;
  return in_any(a, v6_reserved());
}

bool is_private(const Address& a) {
  if (a.version == 4) return in_any(a, v4_not_global()) && !in_any(a, v4_reachable_exceptions());
  return in_any(a, v6_not_global()) && !in_any(a, v6_reachable_exceptions());
}

bool is_global(const Address& a) {
  if (a.version == 4 && a.b[0] == 100 && (a.b[1] & 0xC0) == 64) return false;
  return !is_private(a);
}

}  // namespace tav::ip
