#!/usr/bin/python3
# Writes the argument structures of the three DirService calls with Apache Thrift's Python
# binary protocol (Debian python3-thrift), one line of hex each, for
#   gameid argv[1], openid argv[2], platform_id argv[3], leaf_id argv[4], async_id argv[5].
import binascii
import sys

from thrift.Thrift import TType
from thrift.protocol import TBinaryProtocol
from thrift.transport import TTransport

gameid, openid, platform_id, leaf_id, async_id = (
    int(sys.argv[1]), sys.argv[2].encode(), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))


def struct(name, fields):
    buf = TTransport.TMemoryBuffer()
    p = TBinaryProtocol.TBinaryProtocol(buf)
    p.writeStructBegin(name)
    for fname, ftype, fid, value in fields:
        p.writeFieldBegin(fname, ftype, fid)
        if ftype == TType.I64:
            p.writeI64(value)
        elif ftype == TType.I32:
            p.writeI32(value)
        else:
            p.writeBinary(value)
        p.writeFieldEnd()
    p.writeFieldStop()
    p.writeStructEnd()
    return binascii.hexlify(buf.getvalue()).decode()


head = [("gameid", TType.I64, 1, gameid), ("openid", TType.STRING, 2, openid)]
print(struct("DirService_get_server_dirtree_all_pargs", head + [("async_id", TType.I64, 3, async_id)]))
print(struct("DirService_get_server_dirtree_by_id_pargs",
             head + [("platform_id", TType.I32, 3, platform_id), ("async_id", TType.I64, 4, async_id)]))
print(struct("DirService_get_server_by_ids_pargs",
             head + [("platform_id", TType.I32, 3, platform_id), ("leaf_id", TType.I32, 4, leaf_id),
                     ("async_id", TType.I64, 5, async_id)]))
