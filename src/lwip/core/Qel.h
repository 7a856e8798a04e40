#pragma once

// A connection's datagram prefix: configured from the "qel=" parameter of its URL, it puts 20
// bytes in front of every datagram the connection sends (layout in Datagram.h).

#include <cstdint>
#include <string>
#include <vector>

#include "lwip/cu/Socket.h"

namespace velmar_p2p {

// The built-in prefix parameters ("qel=1"), shared with the test peers.
extern const uint8_t kQelDefaultIdentifier[8];
extern const uint8_t kQelDefaultFirstTag[2];
extern const uint8_t kQelDefaultSecondTag[2];
extern const uint8_t kQelDefaultParams[20];
// Fewest bytes a hexadecimal "qel=" value must decode to: identifier 8, second tag 2, block 20.
constexpr size_t kQelParamBytes = 30;

class qel_util {
 public:
  // Disabled, with the built-in parameters and the counter at the stack clock's Unix seconds.
  qel_util();

  // Sets up the prefix from the connection URL and the peer's address. Always true.
  static bool init(qel_util* qel, const char* url, const velmar::tag_inet_addr_info& peer);
  // Bytes from hexadecimal text, high digit first; any non-hex character in a pair empties the
  // result; a final unpaired character is ignored.
  static std::vector<uint8_t> hex_decode(const std::string& text);
  // The prefix check for a counter value under the given words.
  static uint32_t prefix_check(uint32_t seed, uint32_t mix, uint32_t counter);

  // Advances the counter and writes the 20-byte prefix.
  void build_head(uint8_t* out);
  bool enabled() const { return m_enabled; }

  uint32_t seed() const { return m_seed; }
  uint32_t mix() const { return m_mix; }
  uint32_t counter() const { return m_counter; }
  const uint8_t* identifier() const { return m_identifier; }
  const uint8_t* second_tag() const { return m_second_tag; }
  const uint8_t* params() const { return m_params; }

 private:
  void derive(const velmar::tag_inet_addr_info& peer);

  bool m_enabled = false;
  uint8_t m_identifier[8];
  uint8_t m_first_tag[2];
  uint8_t m_second_tag[2];
  uint8_t m_params[20];
  uint32_t m_seed = 0;
  uint32_t m_mix = 0;
  uint32_t m_counter;
};

}  // namespace velmar_p2p
