#pragma once

// Frames worked out by hand from the message tables, shared by the vector and behaviour tests.

#include "peers/common/PeerConnection.h"

namespace brel_test {

using vorna_peer::Bytes;

// An upload as the transport writes it: game id 0x0102030405060708, key mode 2, no encryption,
// service "svc", account "ab", timestamp 0x1122334465A1B2C3, payload "hello".
inline const Bytes kUpload = {
    0x5B,                                            // bMagic 91
    0x01,                                            // bVersion 1
    0x12,                                            // bCmdId 18
    0x02,                                            // bKeyMode 2
    0x00,                                            // bEncInfo 0
    0x00,                                            // bCompressInfo 0
    0x00, 0x33,                                      // wPrtLen 51 = 28 + 8 + 7 + 8
    0x00, 0x00, 0x00, 0x05,                          // dwLoadLen 5
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // ullGameID
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ullReserve1
    0x00, 0x00, 0x00, 0x04, 's',  'v',  'c',  0x00,  // szServiceName: length incl. NUL, text
    0x00, 0x00, 0x00, 0x03, 'a',  'b',  0x00,        // szAccount
    0x11, 0x22, 0x33, 0x44, 0x65, 0xA1, 0xB2, 0xC3,  // ullTimeStamp
    'h',  'e',  'l',  'l',  'o',                     // payload
};

// The server's echo of kUpload: command 19, the upload's key mode, game id and body values.
inline const Bytes kEcho = {
    0x5B, 0x01,
    0x13,                                            // bCmdId 19
    0x02, 0x00, 0x00,                                // bKeyMode 2, bEncInfo 0, bCompressInfo 0
    0x00, 0x33,                                      // wPrtLen 51
    0x00, 0x00, 0x00, 0x05,                          // dwLoadLen 5
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // ullGameID
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ullReserve1
    0x00, 0x00, 0x00, 0x04, 's',  'v',  'c',  0x00,  // szServiceName
    0x00, 0x00, 0x00, 0x03, 'a',  'b',  0x00,        // szAccount
    0x11, 0x22, 0x33, 0x44, 0x65, 0xA1, 0xB2, 0xC3,  // ullTimeStamp
    'h',  'e',  'l',  'l',  'o',
};

// A close notice to that client: reason 5, extra code 0xFFFFFFFE, server id 192.168.1.2, port
// 8080.
inline const Bytes kCloseNotice = {
    0x5B, 0x01,
    0x14,                                            // bCmdId 20
    0x02, 0x00, 0x00,                                // bKeyMode 2, bEncInfo 0, bCompressInfo 0
    0x00, 0x2A,                                      // wPrtLen 42 = 28 + 4 + 4 + 4 + 2
    0x00, 0x00, 0x00, 0x00,                          // dwLoadLen 0
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // ullGameID
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ullReserve1
    0x00, 0x00, 0x00, 0x05,                          // dwReason
    0xFF, 0xFF, 0xFF, 0xFE,                          // dwExcode
    0xC0, 0xA8, 0x01, 0x02,                          // dwNorbinID
    0x1F, 0x90,                                      // wNorbinPort
};

}  // namespace brel_test
