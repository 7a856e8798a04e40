/*
 * Implements the facade's settings and result types and passes its free functions on to the SDK
 * and the base library. The code that Initialize returns goes out through VNMappingEErrorCode and
 * the log level comes in through MappingVLogPriority, so an unknown value of either is logged but
 * not altered.
 */
#include "access/ktvorna/KTVorna.h"

#include "access/ktvorna/KTMapping.h"
#include "base/storage/log/Log.h"
#include "base/system/dispatch/Dispatch.h"
#include "core/records/InitializeInfo.h"
#include "core/vorna/IVorna.h"

namespace KTVorna {

namespace {

// Defaults of a facade connector's settings.
constexpr int32_t kDefaultEncryptMethod = 3;
constexpr int32_t kDefaultKeyMaking = 2;
constexpr int32_t kDefaultTimeout = 10;

}  // namespace

KTInitializeInfo::KTInitializeInfo()
    : EncryptMethod(kDefaultEncryptMethod),
      KeyMaking(kDefaultKeyMaking),
      MaxBufferSize(0),
      Timeout(kDefaultTimeout) {}

KTInitializeInfo::KTInitializeInfo(const KTInitializeInfo& other) = default;

KTInitializeInfo& KTInitializeInfo::operator=(const KTInitializeInfo& other) = default;

KTInitializeInfo::~KTInitializeInfo() = default;

// Stores the reason pointer as given and does not copy the text. Copies and assignments take over
// the same pointer, so they are valid no longer than the original text.
KTConnectorResult::KTConnectorResult(KTEErrorCode code, const char* reason, int ext, int ext2,
                                     int64_t ext3)
    : code(code), reason(reason), ext(ext), ext2(ext2), ext3(ext3) {}

KTConnectorResult& KTConnectorResult::operator=(const KTConnectorResult& other) = default;

KTConnectorResult& KTConnectorResult::operator=(KTConnectorResult&& other) = default;

// Every code but 0 counts as no success, including KTErrorStayInQueue (209).
bool KTConnectorResult::IsSuccess() const { return code == KTErrorSuccess; }

KTEErrorCode Initialize() {
  const Vorna::InitializeInfo info;
  return VNMappingEErrorCode(Vorna::IVorna::GetInstance().Initialize(info));
}

void VBase_EnableManualUpdate() { VBase::EnableManualUpdate(); }

void VBase_UpdateUIThread() { VBase::UpdateUIThread(); }

// The mapping runs before the level changes, so the error about an unknown level such as 6 is
// logged under the old level; 6 is then passed on.
void SetVBaseLogLevel(KTVLogPriority level) { VBase::SetLogLevel(MappingVLogPriority(level)); }

}  // namespace KTVorna
