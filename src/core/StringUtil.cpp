/*
 * Splits byte strings at a delimiter and strips white space from their ends, editing the caller's
 * string in place when trimming.
 */
#include "core/StringUtil.h"

#include <cctype>

namespace Vorna {

void SplitString(const std::string& src, const std::string& delimiter,
                 std::vector<std::string>& out) {
  if (src.empty()) return;
  // An empty delimiter is found at every position and would never move start forward, so the loop
  // must not see it.
  if (delimiter.empty()) {
    out.push_back(src);
    return;
  }
  std::string::size_type start = 0;
  while (start < src.size()) {
    const std::string::size_type found = src.find(delimiter, start);
    if (found == std::string::npos) {
      out.push_back(src.substr(start));
      return;
    }
    // Neighbouring delimiters give found == start and the empty piece is skipped: "a||b|" cut at
    // "|" yields "a" and "b".
    if (found > start) out.push_back(src.substr(start, found - start));
    start = found + delimiter.size();
  }
}

namespace {

// isspace takes an unsigned char value: a byte above 0x7f must not reach it as a negative int.
bool IsSpaceByte(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string& TrimLeft(std::string& text) {
  std::string::size_type first = 0;
  while (first < text.size() && IsSpaceByte(text[first])) ++first;
  text.erase(0, first);
  return text;
}

std::string& TrimRight(std::string& text) {
  std::string::size_type end = text.size();
  while (end > 0 && IsSpaceByte(text[end - 1])) --end;
  text.erase(end);
  return text;
}

// The right end goes first, which leaves fewer bytes for the left erase to shift.
std::string& Trim(std::string& text) { return TrimLeft(TrimRight(text)); }

void TrimAll(std::vector<std::string>* texts) {
  if (texts == nullptr) return;
  for (std::string& text : *texts) Trim(text);
}

}  // namespace Vorna
