// Splitting of the central settings' list texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/StringUtil.h"

using Strings = std::vector<std::string>;

// Delimiters match from the left without overlap: in "a::b:::c" the delimiter "::" takes the first
// two of the three colons, so the last piece is ":c". An empty delimiter gives the whole text as
// one piece.
TEST(SplitStringTest, DropsEmptyPiecesAndAppends) {
  struct Case {
    std::string src;
    std::string delimiter;
    Strings pieces;
  } cases[] = {
      {"8085|8080", "|", {"8085", "8080"}},
      {"|a||b|", "|", {"a", "b"}},
      {"8085||8080|", "|", {"8085", "8080"}},
      {"abc", "", {"abc"}},
      {"", "|", {}},
      {"", "", {}},
      {"|||", "|", {}},
      {"a::b:::c", "::", {"a", "b", ":c"}},
      {std::string("x\0y|z", 5), "|", {std::string("x\0y", 3), "z"}},
      {"no-delimiter", "|", {"no-delimiter"}},
  };
  for (const Case& c : cases) {
    Strings out;
    Vorna::SplitString(c.src, c.delimiter, out);
    EXPECT_EQ(out, c.pieces) << "'" << c.src << "' by '" << c.delimiter << "'";
  }
  // The result vector is added to, not cleared: "kept" stays in front of the two addresses.
  Strings out{"kept"};
  Vorna::SplitString("10.0.0.1|10.0.0.2", "|", out);
  EXPECT_EQ(out, (Strings{"kept", "10.0.0.1", "10.0.0.2"}));
}
