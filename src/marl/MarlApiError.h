#pragma once

// The slim protocol client's result texts: a constant, zero-terminated text for every code of
// its table (0 to -57, indexed by the negated code) and "unknown error" for any other code,
// positive codes included. Never null, no side effects.
// Internal to the library: the protocol clients and the SDK core use it.
extern "C" const char* vorna_marlapi_error_string(int code);
