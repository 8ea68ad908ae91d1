// Strict IP address text: one parser and one formatter for every place that
// compares addresses (peers, forwarding headers, trusted proxies, stored
// settings, address checks). Pure functions, safe from any thread; never
// calls inet_aton (which accepts "1", "0x7f.1" and octal parts).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tav::ip {

struct Address {
  int version = 4;                      // 4 or 6
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first 4
  std::string zone;                     // IPv6 zone identifier after "%", or ""
};

// IPv4: exactly four decimal parts 0..255 of ASCII digits, at most three
// digits each, no leading zeros ("0" itself is fine). Nothing around it.
std::optional<Address> parse_v4(std::string_view text);

// IPv6 in the text forms of RFC 4291: up to eight groups of 1-4 hex digits,
// at most one "::", an optional dotted IPv4 tail (strict as above) in the
// last 32 bits, and an optional "%zone" (non-empty, without "%" or "/").
// No brackets, ports or prefix lengths.
std::optional<Address> parse_v6(std::string_view text);

// parse_v4, else parse_v6. No white space is stripped.
std::optional<Address> parse(std::string_view text);

// Canonical text: IPv4 dotted decimal; IPv6 as RFC 5952 recommends (lower
// case, no leading zeros, the longest run of two or more zero groups as
// "::", the first of equal runs; IPv4-mapped addresses as ::ffff:a.b.c.d),
// then "%zone" when present.
std::string format(const Address& a);

// format(parse(text)), or nullopt when the text is no address.
std::optional<std::string> canonical(std::string_view text);

bool is_loopback(const Address& a);     // 127.0.0.0/8, ::1
bool is_unspecified(const Address& a);  // 0.0.0.0, ::
bool is_multicast(const Address& a);    // 224.0.0.0/4, ff00::/8

}  // namespace tav::ip
