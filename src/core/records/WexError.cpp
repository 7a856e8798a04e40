#include "core/records/WexError.h"

#include "base/storage/log/Log.h"
#include "marl/MarlApiError.h"

namespace Vorna {

int ConvertWexError(int code) {
  if (code != 0) {
    VLOG_ERROR("ConvertWexError src  error:%d, %s", code, vorna_marlapi_error_string(code));
  }
  switch (code) {
    case 0:
      return 0;
    case -1:   // invalid handle
    case -37:  // access token refresh failed
      return 1;
    case -9:  // network exception
      return 2;
    case -2:  // invalid argument
      return 4;
    case -4:  // handle not initialised
      return 9;
    case -47:  // token invalid or expired
      return 100;
    case -45:  // no TCP connection
      return 200;
    case -6:  // connecting to the peer failed
      return 201;
    case -10:  // connection closed by the peer
      return 204;
    case -11:  // session stopped by the peer
      return 205;
    case -12:  // incomplete business packet
      return 206;
    case -23:  // send failure
      return 207;
    case -28:  // server busy, still waiting in queue
      return 209;
    case -38:  // access server full
      return 210;
    case -48:  // connecting to the token server failed
      return 211;
    case -7:  // authentication failed
      return 212;
    default:
      return 203;
  }
}

}  // namespace Vorna
