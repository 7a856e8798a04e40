#pragma once

#include <string>
#include <vector>

namespace Vorna {

// Cuts src at every occurrence of delimiter, scanning left to right, and appends the non-empty
// pieces to out in order (out is not cleared first). An empty src appends nothing; an empty
// delimiter appends the whole src as one piece. Byte strings: any byte may occur.
void SplitString(const std::string& src, const std::string& delimiter,
                 std::vector<std::string>& out);

// Remove the leading / trailing white space (as isspace judges each byte) in place and return
// the same string.
std::string& TrimLeft(std::string& text);
std::string& TrimRight(std::string& text);
std::string& Trim(std::string& text);
// Trims every element in place; a null list is ignored.
void TrimAll(std::vector<std::string>* texts);

}  // namespace Vorna
