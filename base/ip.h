// IP address texts: a strict parser for IPv4 dotted quads and IPv6 text (with
// an optional zone after "%"), the canonical RFC 5952 text form, and the
// address classes of the IANA special-purpose registries. Used by the address
// checks of outbound requests and by the network settings of the server.
// All functions are pure and safe from any thread.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tav::ip {

struct Address {
  int version = 4;                   // 4 or 6
  std::array<std::uint8_t, 16> b{};  // IPv4 uses b[0..3]
  std::string zone;                  // IPv6 zone without the "%", may be empty

  bool operator==(const Address&) const = default;
};

// Four decimal parts from 0 to 255, each one to three ASCII digits without a
// leading zero ("0" itself is fine). Nothing else (no zone, no blanks).
std::optional<Address> parse_v4(std::string_view text);

// IPv6 text: eight groups of one to four hex digits, or fewer with one "::",
// the last two groups optionally written as a strict dotted quad; an optional
// zone after "%" that is not empty and holds no further "%".
std::optional<Address> parse_v6(std::string_view text);

// parse_v4, else parse_v6.
std::optional<Address> parse(std::string_view text);

// The canonical text: dotted decimal for IPv4; for IPv6 lower-case hex
// without leading zeros, the longest run (first on a tie) of two or more zero
// groups written "::", an IPv4-mapped address as "::ffff:a.b.c.d", and the
// zone appended after "%".
std::string to_string(const Address& a);

// The IPv4 address an IPv6 address stands for when it is a translation of
// one: IPv4-mapped (::ffff:0:0/96) or NAT64 (64:ff9b::/96); nullopt for
// every other address. Used wherever an address is judged by the network it
// really reaches. A 6to4 address (2002::/16) is not a translation: it is
// judged as itself (not global), never by the public IPv4 it carries.
std::optional<Address> reached_v4(const Address& a);
// Only the IPv4-mapped case.
std::optional<Address> mapped_v4(const Address& a);

// The text one host is known by wherever peers are compared (trusted
// proxies, sign-in limits, the log): the canonical text, with an
// IPv4-mapped IPv6 address written as its IPv4 address, since a
// dual-stack socket reports an IPv4 peer in that form. Nullopt when `text`
// is no address.
std::optional<std::string> peer_text(std::string_view text);

// `a` with every bit after the first `prefix` cleared and no zone: the
// network of that prefix length it lies in.
Address network(const Address& a, int prefix);

// One host of IPv6 usually holds a whole network of this prefix length and
// may take any address of it.
inline constexpr int HOST_PREFIX_V6 = 64;
// The text under which the requests of one client are counted together
// (sign-in limits, refusal spells, long replies): an IPv6 address as its
// HOST_PREFIX_V6 network ("2001:db8:1:2::/64"), any other text as it is.
std::string host_key(std::string_view client);

// Address classes (zone ignored; an IPv6 address is classed as itself, callers
// that judge by the reached IPv4 address use reached_v4 first).
bool is_loopback(const Address& a);     // 127.0.0.0/8, ::1
bool is_unspecified(const Address& a);  // 0.0.0.0, ::
bool is_link_local(const Address& a);   // 169.254.0.0/16, fe80::/10
bool is_multicast(const Address& a);    // 224.0.0.0/4, ff00::/8
// 240.0.0.0/4 (255.255.255.255 included); the IPv6 blocks reserved by the
// IETF in the IPv6 address space registry (::/8, 100::/8, ... fe00::/9 and
// the deprecated site-local fec0::/10).
bool is_reserved(const Address& a);
// In a block that the special-purpose registries mark as not globally
// reachable (the exceptions that are reachable taken out).
bool is_private(const Address& a);
// Not private, and for IPv4 not in the shared address space 100.64.0.0/10.
bool is_global(const Address& a);

// True when `a` lies in the network `net`/`prefix` of the same version.
bool in_network(const Address& a, const Address& net, int prefix);

}  // namespace tav::ip
