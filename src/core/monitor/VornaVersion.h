#pragma once

namespace Vorna {

// The SDK's version text, "2.1.00.200586-Farshore".
const char* GetVornaVersion();
// The SDK's build identifier: "hash_" and 40 lower-case hexadecimal digits.
const char* GetVornaVersionHash();

}  // namespace Vorna
