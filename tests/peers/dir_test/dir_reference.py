#!/usr/bin/python3
# Writes directory replies with Apache Thrift's Python binary protocol (Debian python3-thrift).
# Input: one JSON object a line:
#   {"name": str, "seqid": int, "success": "struct" | "missing" | "i32", "result": int,
#    "reason": str, "tree_count": int, "trees": [{"node_count": int, "tree_bin": hex,
#    "role_count": int, "roles": [{"openid", "tree_id", "leaf_id", "login_time", "role_id",
#    "role_level", "role_name", "user_data"}]}]}
# Output: the reply message in hex, one line each. The message head of this RPC carries a
# 64-bit sequence id: name string, type byte, seqid i64, written with the protocol's primitives.
import binascii
import json
import sys

from thrift.Thrift import TType
from thrift.protocol import TBinaryProtocol
from thrift.transport import TTransport


def i32_field(p, name, fid, value):
    p.writeFieldBegin(name, TType.I32, fid)
    p.writeI32(value)
    p.writeFieldEnd()


def i64_field(p, name, fid, value):
    p.writeFieldBegin(name, TType.I64, fid)
    p.writeI64(value)
    p.writeFieldEnd()


def bin_field(p, name, fid, value):
    p.writeFieldBegin(name, TType.STRING, fid)
    p.writeBinary(value)
    p.writeFieldEnd()


def role(p, r):
    p.writeStructBegin("AccountDirInfo")
    bin_field(p, "openid", 1, r["openid"].encode())
    i32_field(p, "tree_id", 2, r["tree_id"])
    i32_field(p, "leaf_id", 3, r["leaf_id"])
    i64_field(p, "login_time", 4, r["login_time"])
    i64_field(p, "role_id", 5, r["role_id"])
    i32_field(p, "role_level", 6, r["role_level"])
    bin_field(p, "role_name", 7, r["role_name"].encode())
    bin_field(p, "user_data", 8, r["user_data"].encode())
    p.writeFieldStop()
    p.writeStructEnd()


def tree(p, t):
    p.writeStructBegin("SingleDirTree")
    i32_field(p, "node_count", 1, t["node_count"])
    bin_field(p, "tree_bin", 2, binascii.unhexlify(t["tree_bin"]))
    p.writeFieldBegin("account_info", TType.LIST, 3)
    p.writeListBegin(TType.STRUCT, t["role_count"])
    for r in t["roles"]:
        role(p, r)
    p.writeListEnd()
    p.writeFieldEnd()
    p.writeFieldStop()
    p.writeStructEnd()


def reply(d):
    buf = TTransport.TMemoryBuffer()
    p = TBinaryProtocol.TBinaryProtocol(buf, strictRead=False, strictWrite=False)
    p.writeBinary(d["name"].encode())
    p.writeByte(2)
    p.writeI64(d["seqid"])
    p.writeStructBegin("presult")
    if d["success"] == "i32":
        i32_field(p, "success", 0, d["result"])
    elif d["success"] == "struct":
        p.writeFieldBegin("success", TType.STRUCT, 0)
        p.writeStructBegin("DirTreeResult")
        i32_field(p, "result", 1, d["result"])
        bin_field(p, "reason", 2, d["reason"].encode())
        p.writeFieldBegin("trees", TType.LIST, 3)
        p.writeListBegin(TType.STRUCT, d["tree_count"])
        for t in d["trees"]:
            tree(p, t)
        p.writeListEnd()
        p.writeFieldEnd()
        p.writeFieldStop()
        p.writeStructEnd()
        p.writeFieldEnd()
    p.writeFieldStop()
    p.writeStructEnd()
    return buf.getvalue()


for line in sys.stdin:
    line = line.strip()
    if line:
        print(binascii.hexlify(reply(json.loads(line))).decode())
