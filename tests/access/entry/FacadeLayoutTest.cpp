// The facade's exported records are laid out by the game's own compiler from these headers, so
// their field order, widths and virtual-ness are part of the binary interface.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "access/ktvorna/KTVorna.h"

namespace {

template <typename Record, typename Field>
ptrdiff_t OffsetOf(const Record& record, const Field& field) {
  return reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&record);
}

TEST(FacadeLayout, ResultHasNoVirtualOperationsAndItsFiveFieldsInOrder) {
  static_assert(!std::is_polymorphic<KTVorna::KTConnectorResult>::value, "no virtual table");
  static_assert(std::is_standard_layout<KTVorna::KTConnectorResult>::value, "plain fields");
  static_assert(sizeof(KTVorna::KTEErrorCode) == 4, "32-bit code");
  static_assert(sizeof(KTVorna::KTConnectorType) == 4, "32-bit type");
  static_assert(sizeof(KTVorna::KTVLogPriority) == 4, "32-bit level");
  EXPECT_EQ(0u, offsetof(KTVorna::KTConnectorResult, code));
  EXPECT_EQ(8u, offsetof(KTVorna::KTConnectorResult, reason));
  EXPECT_EQ(16u, offsetof(KTVorna::KTConnectorResult, ext));
  EXPECT_EQ(20u, offsetof(KTVorna::KTConnectorResult, ext2));
  EXPECT_EQ(24u, offsetof(KTVorna::KTConnectorResult, ext3));
  EXPECT_EQ(32u, sizeof(KTVorna::KTConnectorResult));
}

TEST(FacadeLayout, InitializeInfoHasOnlyItsDestructorVirtualThenFourInts) {
  static_assert(std::is_polymorphic<KTVorna::KTInitializeInfo>::value, "virtual destructor");
  static_assert(std::has_virtual_destructor<KTVorna::KTInitializeInfo>::value, "");
  KTVorna::KTInitializeInfo info;
  // The table pointer first, then the four fields one after another.
  EXPECT_EQ(8, OffsetOf(info, info.EncryptMethod));
  EXPECT_EQ(12, OffsetOf(info, info.KeyMaking));
  EXPECT_EQ(16, OffsetOf(info, info.MaxBufferSize));
  EXPECT_EQ(20, OffsetOf(info, info.Timeout));
  EXPECT_EQ(24u, sizeof(KTVorna::KTInitializeInfo));
}

}  // namespace
