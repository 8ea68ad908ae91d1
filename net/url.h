// Address splitting and host-name encoding shared by the outbound address
// checks (model endpoints, public pages), the model transport and the
// server's request checks. Splitting follows the generic syntax of RFC 3986
// with the lenient reading of the platform's URL splitter; encoding is
// IDNA 2003 (RFC 3490 ToASCII with Nameprep). Pure functions, any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tav::net {

// An absolute address taken apart. `scheme` is lower-cased (empty when the
// text has no valid scheme); the other parts are as written.
struct SplitAddress {
  std::string scheme;
  std::string netloc;  // the authority, empty when absent
  std::string path;
  std::string query;
  std::string fragment;

  // The authority's user name and password (std::nullopt when absent; an
  // "@" with nothing before it gives an empty, present user name).
  std::optional<std::string> username() const;
  std::optional<std::string> password() const;
  // The host after the last "@", without the port and without the brackets
  // of an IPv6 literal, lower-cased except for a zone suffix after "%";
  // nullopt when empty.
  std::optional<std::string> hostname() const;
  // The port; nullopt when the authority gives none or an empty one. A port
  // that is not ASCII digits or lies outside 0..65535 raises ValueError.
  std::optional<int> port() const;
};

// Splits `url`. Tabs, carriage returns and line feeds are dropped first and
// leading control characters and spaces are skipped, as the platform's
// splitter does. Raises ValueError "Invalid IPv6 URL" for an unpaired square
// bracket in the authority, and ValueError for a bracketed host that is not
// an IPv6 address or for an authority that changes under NFKC into one
// holding "/", "?", "#", "@" or ":".
SplitAddress split_url(std::string_view url);

// IDNA 2003 encoding of a host name, as the platform's "idna" codec does it:
// an all-ASCII name passes unchanged but every label before the last must be
// 1..63 characters and the last below 64; any other name is split at ".",
// U+3002, U+FF0E and U+FF61 (a trailing empty label is kept as a trailing
// "."), and each label goes through ToASCII (Nameprep with unassigned code
// points allowed, no STD3 rules, Punycode with "xn--"). Raises ValueError
// for an empty or over-long label, a prohibited character, a bidi violation
// or a label that already starts with the ACE prefix.
std::string idna_encode(std::string_view host);

// The label test idna_encode makes of an all-ASCII name: every label before
// the last 1..63 characters, the last below 64 (the empty name passes).
bool ascii_labels_fit(std::string_view host);

// True when `host` (an encoded name, trailing dots removed) is made of
// labels of ASCII letters, digits and "-" only. Quotes, "<", "\\", "%",
// "_", back-ticks and the like never name a host the checks accept.
bool ldh_name(std::string_view host);

}  // namespace tav::net
