#pragma once

// The facade's enumeration mappings: the identity on the values each knows; any other value
// is logged at Error (with the mapping's name as function name) and passed on unchanged.

#include "access/ktvorna/KTVorna.h"

namespace KTVorna {

int KTMappingConnectorType(KTConnectorType type);
int KTMappingEncryptMethod(int method);
int KTMappingKeyMaking(int keyMaking);
KTEErrorCode VNMappingEErrorCode(int code);
int VNMappingConnectorState(int state);
int MappingVLogPriority(KTVLogPriority level);

}  // namespace KTVorna
