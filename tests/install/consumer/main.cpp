// Uses a few exported classes through the installed headers; exits 0 when they behave.
#include <cstdio>

#include "base/container/VString.h"
#include "base/container/value/Value.h"

int main() {
  VBase::VString text("abc");
  VBase::Value number("12");
  VBase::Value word("twelve");
  const bool ok = text.GetLength() == 3 && number.isInt() && number.asInt64() == 12 &&
                  word.isString() && VBase::VString(word.asCString()) == VBase::VString("twelve");
  std::printf("consumer %s\n", ok ? "ok" : "failed");
  return ok ? 0 : 1;
}
