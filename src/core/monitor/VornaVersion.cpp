/*
 * Returns fixed string literals, which callers must neither change nor free.
 */
#include "core/monitor/VornaVersion.h"

namespace Vorna {

const char* GetVornaVersion() { return "2.1.00.200586-Farshore"; }

const char* GetVornaVersionHash() { return "hash_5d1c0a7e93b24f68a0c7e1d2b3f4a5968778695a"; }

}  // namespace Vorna
