#pragma once

#include <string>

#include "rime/RimeGate.h"

namespace google {
namespace protobuf {
class Message;
}
}  // namespace google

// The stream layer and the session flows inside the gate client.
namespace rimeclt {

// Buffers sized from the business size B, zero-filled; frees any earlier set first. -3.
int rimeclt_internal_gate_alloc_buffers(rimeclt_gate_handle* h, int32_t businessSize);
void rimeclt_internal_gate_free_buffers(rimeclt_gate_handle* h);
// Empties the send and receive buffers and the framing state.
void rimeclt_internal_gate_clear(rimeclt_gate_handle* h);

int rimeclt_internal_gate_send_internal(rimeclt_gate_handle* h, CSHead* head, const char* body,
                                        int bodyLength);
int rimeclt_internal_gate_send_pkg(rimeclt_gate_handle* h, const CSHead& head, const char* pkg,
                                   int length);
int rimeclt_internal_gate_send_buffer(rimeclt_gate_handle* h);
int rimeclt_internal_gate_gather_and_split_entire_pkg(rimeclt_gate_handle* h);
int rimeclt_internal_gate_recv_and_decrypt_pkg(rimeclt_gate_handle* h, const char** body,
                                               int* bodyLength);
// Whether a whole package waits at the front of the receive buffer.
bool rimeclt_internal_gate_has_whole_pkg(const rimeclt_gate_handle* h);

// The debug text of a message with every ticket, key, token and ct_ field left out.
std::string rimeclt_internal_safe_text(const google::protobuf::Message& message);

// Flows.
int rimeclt_internal_gate_send_login(rimeclt_gate_handle* h);
int rimeclt_internal_gate_send_reconn(rimeclt_gate_handle* h);
int rimeclt_internal_gate_recv_login_rsp(rimeclt_gate_handle* h, rimeclt_gate_event* event);
int rimeclt_internal_gate_recv_reconn_rsp(rimeclt_gate_handle* h, rimeclt_gate_event* event);
int rimeclt_internal_gate_recv_queue_msg(rimeclt_gate_handle* h, rimeclt_gate_event* event);
void rimeclt_internal_gate_heartbeat_check(rimeclt_gate_handle* h);
int rimeclt_internal_gate_send_logout(rimeclt_gate_handle* h);
int rimeclt_internal_gate_send_refresh(rimeclt_gate_handle* h, const char* token, int64_t expire);

}  // namespace rimeclt
