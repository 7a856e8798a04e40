#pragma once

// The AUTH_REQ signature of the slim protocol: the lower-case hex SHA-1 of
//   <game id, signed decimal> SEP <game key> SEP <sign counter, unsigned decimal>
// where the sign counter is head field 5 of the last packet the server sent. The server makes
// the same text to check the signature, so the separator is shared by the client and every
// access server (the loopback test peers included). Changing it changes the wire.
inline constexpr char kVornaMarlSignSeparator[] = "|#";

// Room of the signature text (NUL included) and of its hex digest (40 digits and a NUL).
inline constexpr int kVornaMarlSignTextSize = 512;
inline constexpr int kVornaMarlSignHexSize = 41;
