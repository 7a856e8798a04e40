#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/configure/remote/Configure.h"

namespace Vorna {

// An iterator over its own copy of a list of texts; the texts stay valid while it lives.
class StringIterator : public IStringIterator {
 public:
  explicit StringIterator(std::vector<std::string> texts);
  virtual ~StringIterator() = default;

  const char* Next() override;
  bool IsEnd() override;

 private:
  std::vector<std::string> m_texts;
  int32_t m_position;
};

}  // namespace Vorna
