#include "core/StringUtil.h"

namespace Vorna {

void SplitString(const std::string& src, const std::string& delimiter,
                 std::vector<std::string>& out) {
  if (src.empty()) return;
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
    if (found > start) out.push_back(src.substr(start, found - start));
    start = found + delimiter.size();
  }
}

}  // namespace Vorna
