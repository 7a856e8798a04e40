// Connection datagrams: sent once beside the stream, in the plain form or, for Marl DATA
// packets once the server accepted it, with the Marl head packed into the sequence slot.

#include <cstring>

#include "TcpFixture.h"
#include "brel/classic/MarlPkg.h"
#include "lwip/support/MarlDataPacket.h"

namespace tcp_test {
namespace {

// Checks the datagrams that travel beside a connection's byte stream, in both directions. The
// fixture opens a connection and hangs a handler on it that copies what arrives, so a test can
// look at the bytes after the callback has returned. Sending tests call the send function under
// the mutex, then run the clock and read the raw datagram at the peer; receiving tests let the
// peer send and then look into the handler's list.
struct Received : tcp_pcb_cb {
  void on_udp_recv(tcp_pcb*, const uint8_t* bytes, size_t length) override {
    packets.emplace_back(bytes, bytes + length);
  }
  std::vector<peer::Bytes> packets;
};

class ConnectionDatagram : public TcpTest {
 protected:
  void SetUp() override {
    TcpTest::SetUp();
    // With true the peer answers the SYN with the urgent bit, which sets m_compressed_ok to 1;
    // otherwise it stays 0.
    m_pcb = Established(true);
    ASSERT_NE(m_pcb, nullptr);
    m_pcb->m_datagram_handler = &m_handler;
  }
  // Runs the clock first, so that a datagram just sent can reach the peer. Gives null when none
  // came, which the refusal case relies on.
  const peer::Inbound* LastDatagram() {
    RunFor(2);
    return m_peer.Last(peer::HasFlags(peer::kDatagram));
  }
  Received m_handler;
};

TEST_F(ConnectionDatagram, PlainFormUpTo514Bytes) {
  peer::Bytes packet(514, 0x5A);
  uint32_t nxt = m_pcb->snd_nxt;
  uint32_t rcv = m_pcb->rcv_nxt;
  uint32_t keep_alive_expiry = m_pcb->m_keep_alive_send_timer.expiry();
  // Moves the clock on after the expiry was read, so that re-arming the timer would give a
  // different expiry below.
  RunFor(5);
  {
    velmar::cmn_mutex_guard guard(&m_mutex);
    EXPECT_TRUE(m_pcb->send_udp_old(packet.data(), packet.size()));
    EXPECT_FALSE(m_pcb->send_udp_old(packet.data(), 515));
  }
  const peer::Inbound* in = LastDatagram();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->bytes.size(), 538u);
  EXPECT_EQ(in->bytes[12], 0x50);
  // 0x40 marks a datagram and 0x10 is the ACK bit; the compressed form adds the urgent bit 0x20,
  // giving 0x70.
  EXPECT_EQ(in->bytes[13], 0x50);
  EXPECT_EQ(in->segment().seq, 0u);
  EXPECT_EQ(in->segment().ack, rcv);
  EXPECT_EQ(in->segment().payload, packet);
  EXPECT_EQ(CountFromClient(peer::HasFlags(peer::kDatagram)), 1u);
  // Outside the stream: no sequence number, no queue, no keep-alive re-arm.
  EXPECT_EQ(m_pcb->snd_nxt, nxt);
  EXPECT_EQ(m_pcb->rcv_nxt, rcv);
  EXPECT_EQ(m_pcb->m_send_seg_count, 0u);
  EXPECT_EQ(m_pcb->m_keep_alive_send_timer.expiry(), keep_alive_expiry);
  EXPECT_EQ(m_pcb->m_stat.counter(m_total_send_packet_count), 1);
}

// The compressed field matters only for packets that go out; the 515-byte row returns before it is
// read.
struct CompressedCase {
  const char* name;
  int mutation;  // 0 DATA, 1 heartbeat command, 2 not a Marl packet, 3 head length inside the
                 // head, 4 head length past the packet, 5 515 bytes
  bool compressed;
};

class Compressed : public ConnectionDatagram,
                   public ::testing::WithParamInterface<CompressedCase> {};

// Reads the four bytes as big-endian: if that gives the real head length, the high byte comes
// first and the new length is written the same way, otherwise the low byte goes first. A real
// length of 40 stored as 00 00 00 28 takes the first branch, 28 00 00 00 the second.
void SetHeadLen(peer::Bytes& packet, uint32_t len, size_t real) {
  // The head length is at offset 13, in the byte order the packer used.
  uint32_t be =
      static_cast<uint32_t>(packet[13]) << 24 | packet[14] << 16 | packet[15] << 8 | packet[16];
  if (be == real) {
    packet[13] = static_cast<uint8_t>(len >> 24);
    packet[14] = static_cast<uint8_t>(len >> 16);
    packet[15] = static_cast<uint8_t>(len >> 8);
    packet[16] = static_cast<uint8_t>(len);
  } else {
    packet[13] = static_cast<uint8_t>(len);
    packet[14] = static_cast<uint8_t>(len >> 8);
    packet[15] = static_cast<uint8_t>(len >> 16);
    packet[16] = static_cast<uint8_t>(len >> 24);
  }
}

TEST_P(Compressed, FormByPacket) {
  const peer::Bytes body(100, 0xB0);
  peer::Bytes packet = lwip_test::MarlDataPacket(body);
  // Taken before the switch changes the packet: SetHeadLen needs the true head length to recognise
  // the byte order.
  size_t head = packet.size() - body.size();
  switch (GetParam().mutation) {
    case 1:
      packet = lwip_test::MarlDataPacket(body, MARL_CMD_HEARTBEAT);
      break;
    case 2:
      packet.assign(30, 0x11);
      break;
    case 3:
      SetHeadLen(packet, 3, head);
      break;
    case 4:
      SetHeadLen(packet, static_cast<uint32_t>(packet.size() + 1), head);
      break;
    case 5:
      packet.resize(515, 0);
      break;
    default:
      break;
  }
  int sent = 0;
  {
    velmar::cmn_mutex_guard guard(&m_mutex);
    sent = m_pcb->send_udp_compressed(packet.data(), packet.size());
  }
  if (GetParam().mutation == 5) {
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(LastDatagram(), nullptr);
    return;
  }
  EXPECT_EQ(sent, 1);
  const peer::Inbound* in = LastDatagram();
  ASSERT_NE(in, nullptr);
  if (GetParam().compressed) {
    EXPECT_EQ(in->bytes[13], 0x70);
    // Bytes 4 to 7 are the sequence slot, with the same 5, 1 and 2 that the receiving test packs
    // through PackHeadFields.
    EXPECT_EQ(peer::Bytes(in->bytes.begin() + 4, in->bytes.begin() + 8),
              (peer::Bytes{0x05, 0x00, 0x01, 0x02}));
    EXPECT_EQ(in->segment().payload, body);
    // The Marl head adds no bytes of its own: header, 100 body bytes and check value make 124.
    EXPECT_EQ(in->bytes.size(), 20u + 100 + 4);
  } else {
    EXPECT_EQ(in->bytes[13], 0x50);
    EXPECT_EQ(in->segment().payload, packet);
  }
}

INSTANTIATE_TEST_SUITE_P(Packets, Compressed,
                         ::testing::Values(CompressedCase{"data", 0, true},
                                           CompressedCase{"heartbeat", 1, false},
                                           CompressedCase{"not_marl", 2, false},
                                           CompressedCase{"head_length_inside_the_head", 3, false},
                                           CompressedCase{"head_length_past_the_packet", 4, false},
                                           CompressedCase{"too_long", 5, false}),
                         [](const ::testing::TestParamInfo<CompressedCase>& i) {
                           return i.param.name;
                         });

TEST_F(ConnectionDatagram, PlainDatagramsOfTheServerReachTheHandler) {
  peer::Segment s = FromServer(peer::kDatagram | peer::kAck, 0, m_pcb->snd_nxt);
  s.payload.assign(20, 0x42);  // 40 content bytes
  Send(s);
  RunFor(3);
  ASSERT_EQ(m_handler.packets.size(), 1u);
  EXPECT_EQ(m_handler.packets[0], peer::Bytes(20, 0x42));
  EXPECT_EQ(m_pcb->rcv_nxt, kPeerIss + 1);
}

TEST_F(ConnectionDatagram, CompressedDatagramsAreRebuiltIntoMarlDataPackets) {
  peer::Segment s = FromServer(peer::kDatagram | peer::kUrg | peer::kAck, 0, m_pcb->snd_nxt);
  s.seq = peer::PackHeadFields(5, 1, 2);
  s.payload.assign(33, 0x77);
  Send(s);
  RunFor(3);
  ASSERT_EQ(m_handler.packets.size(), 1u);
  const peer::Bytes& got = m_handler.packets[0];
  MarlPkg pkg;
  pkg.init();
  size_t used = 0;
  ASSERT_EQ(pkg.unpackFromBuffer(got.data(), got.size(), &used), 0);
  EXPECT_EQ(pkg.stBase.wMagic, MARL_MAGIC);
  EXPECT_EQ(pkg.stBase.wCommand, MARL_CMD_DATA);
  EXPECT_EQ(pkg.stBase.wBodyVersion, 5);
  EXPECT_EQ(pkg.stBase.bEncrypted, 1);
  EXPECT_EQ(pkg.stExtend.stData.bCompressFlag, 2);
  EXPECT_EQ(pkg.stBase.dwBodyLen, 33u);
  // The rebuilt head must state its own size: the 33 body bytes begin where the unpacker stopped.
  EXPECT_EQ(pkg.stBase.dwHeadLen, used);
  EXPECT_EQ(peer::Bytes(got.begin() + static_cast<long>(used), got.end()), peer::Bytes(33, 0x77));
}

TEST_F(ConnectionDatagram, NoHandlerOrNoSessionDeliversNothing) {
  m_pcb->m_datagram_handler = nullptr;
  peer::Segment s = FromServer(peer::kDatagram | peer::kAck, 0, 0);
  s.payload.assign(5, 1);
  Send(s);
  RunFor(3);
  // Put back only after the first datagram was handled. The second one then has a handler, and is
  // lost because its port is one above the connection's.
  m_pcb->m_datagram_handler = &m_handler;
  s.dstPort = static_cast<uint16_t>(m_client_port + 1);
  Send(s);
  RunFor(3);
  EXPECT_TRUE(m_handler.packets.empty());
}

}  // namespace
}  // namespace tcp_test
