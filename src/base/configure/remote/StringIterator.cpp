/*
 * Walks a private list of texts once from front to back, handing out pointers into that list and
 * null after the last.
 */
#include "base/configure/remote/StringIterator.h"

#include <utility>

namespace Vorna {

StringIterator::StringIterator(std::vector<std::string> texts)
    : m_texts(std::move(texts)), m_position(0) {}

const char* StringIterator::Next() {
  if (IsEnd()) return nullptr;
  return m_texts[static_cast<size_t>(m_position++)].c_str();
}

bool StringIterator::IsEnd() { return static_cast<size_t>(m_position) >= m_texts.size(); }

}  // namespace Vorna
