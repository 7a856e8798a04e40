#pragma once

namespace Vorna {

// Maps a return code of the slim protocol client to a public result code (0 stays 0, codes
// without a public counterpart give 203). A code other than 0 is logged with its text first.
int ConvertWexError(int code);

}  // namespace Vorna
