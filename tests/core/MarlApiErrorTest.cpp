// The slim protocol client's result texts, which the code conversion logs.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "marl/MarlApiError.h"

TEST(MarlApiErrorTest, TextsOfTheTableAndUnknownCodes) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "no error"},
      {-1, "invalid handle"},
      {-12, "bussiness pkg is not complete"},
      {-23, "send failture"},
      {-37, "refresh acesstoken failed"},
      {-38, "norbin svr is full"},
      {-52, "the key mode with auth ctlogin must use VORNA_MARL_KEY_MAKING_INAUTH"},
      {-56, "unsupported account format"},
      {-57, "ATK is too large"},
      {-58, "unknown error"},
      {1, "unknown error"},
      {INT_MAX, "unknown error"},
      {INT_MIN, "unknown error"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(vorna_marlapi_error_string(c.code), c.text) << c.code;
  }
  // Every code of the table has a text of its own.
  for (int code = 0; code >= -57; --code) {
    const char* text = vorna_marlapi_error_string(code);
    ASSERT_NE(text, nullptr);
    EXPECT_STRNE(text, "unknown error") << code;
    if (code < 0) {
      EXPECT_STRNE(text, vorna_marlapi_error_string(code + 1)) << code;
    }
  }
}
