#pragma once

#include "base/container/VString.h"

// Small helpers over address texts ("host", "host:port", "[v6]:port", "scheme://..."), used by
// the address service to pick the address family of a server entry.
namespace VBase {

// True for text that starts with "[" or holds at least two ":"; false for null.
bool IsIPv6Address(const char* text);

// True when the text holds fewer than two ":" and only the characters "1234567890.:" (the
// empty text included); false for null. The numbers are not range-checked.
bool IsIPv4Address(const char* text);

// Splits url into its scheme (the text before the first "://", left untouched when there is
// none), its host and its port (0 when none is given). An IPv6 host with a port is written in
// brackets, "[::1]:443". False for null, for a bracketed host without "]" or without a port
// after it, and for a port outside 0 to 65535.
bool ParseUrl(const char* url, VString& scheme, VString& host, unsigned short& port);

// Rewrites a url whose host is an IPv4 address into the IPv6 address of the NAT64 well-known
// prefix 64:ff9b::/96, "tcp://10.0.0.1:8080" -> "tcp://[64:ff9b::10.0.0.1]:8080". Any other
// host leaves the url unchanged. False (out untouched) for null or a url ParseUrl refuses.
bool MakeNat64Url(const char* url, VString& out);

}  // namespace VBase
