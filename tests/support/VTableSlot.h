#pragma once

// The virtual-table slot of a virtual member function, for the tests that pin the order of an
// exported interface's operations. Under the Itanium C++ ABI (g++ on x86-64) a pointer to a
// virtual member function holds 1 + the operation's byte offset in the virtual table.

#include <cstddef>
#include <cstring>

namespace test_support {

// The slot, or -1 for a function that is not virtual.
template <typename MemberFunction>
ptrdiff_t SlotOf(MemberFunction function) {
  static_assert(sizeof(MemberFunction) == 2 * sizeof(ptrdiff_t), "Itanium member pointer");
  ptrdiff_t raw[2];
  std::memcpy(raw, &function, sizeof(raw));
  // Odd: virtual. The value is 1 + the byte offset in the table.
  if ((raw[0] & 1) == 0) return -1;
  return (raw[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*));
}

}  // namespace test_support
