#pragma once

// One accepted loopback connection of a test peer: a non-blocking socket with an input buffer
// (bytes received, not yet consumed by the protocol code) and an output queue (bytes the protocol
// code has queued, not yet written), plus byte-level fault hooks.
//
//   PeerConnection& c = ...;          // handed out by PeerServer (PeerServer.h)
//   c.Input();                        // bytes received so far and not consumed
//   c.Consume(n);                     // drop the first n of them
//   c.Send(bytes);                    // queue bytes for the client
//   c.Faults().stallReads = true;     // leave the client's bytes in the kernel
//   c.SendCut(packet, 7);             // write 7 bytes of this packet, then close
//
// Nothing here blocks: Pump() moves what the socket takes or gives right now. Every buffer is
// bounded, so a misbehaving client cannot make the peer grow without limit; bytes beyond the
// input bound stay in the kernel until the protocol code consumes some.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorna_peer {

using Bytes = std::vector<uint8_t>;

// Byte-level faults of one connection. The protocol code (or the test, under the server's
// lock) may change them at any time; they take effect at the next Pump().
struct FaultHooks {
  // Read nothing from the socket while set: the client's bytes wait in the kernel.
  bool stallReads = false;
  // Write nothing while set: queued bytes wait in the output queue.
  bool stallWrites = false;
  // Close as soon as the total of bytes written reaches this count (the write that crosses it is
  // shortened to end exactly there); -1 disables.
  int64_t closeAfterSent = -1;
  // Close as soon as the total of bytes read reaches this count (a read is shortened to end
  // exactly there, so the protocol code still sees those bytes); -1 disables.
  int64_t closeAfterReceived = -1;
  // At most this many bytes per write call (and per Pump), so that the client meets a packet in
  // several reads; 0 means no limit.
  size_t writeChunk = 0;
  // Close with a reset (RST) instead of an orderly shutdown (FIN) when a hook closes.
  bool resetOnClose = false;
};

class PeerConnection {
 public:
  // Input bytes buffered before reading stops until the protocol code consumes some.
  static constexpr size_t kMaxInput = 4u << 20;
  // Output bytes queued; Send() refuses more.
  static constexpr size_t kMaxOutput = 16u << 20;

  // Takes ownership of a connected socket and makes it non-blocking.
  PeerConnection(int fd, uint64_t id);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // A number unique within its server, counting accepted connections from 1.
  uint64_t Id() const { return m_id; }

  // Reads what the socket has (up to the input bound) and writes what it takes, applying the
  // fault hooks. Returns true when any byte moved or the connection changed state.
  bool Pump();

  // Bytes received and not yet consumed.
  const Bytes& Input() const { return m_input; }
  // Drops the first n input bytes (all of them when n exceeds the count).
  void Consume(size_t n);

  // Queues bytes for the client. Returns false (and queues nothing) once closed, or when the
  // output bound would be passed.
  bool Send(const Bytes& bytes);
  bool Send(const uint8_t* data, size_t size);
  // Queues a packet of which only the first `keep` bytes will ever be written; the connection
  // closes right after them (the "packet cut" fault). keep >= size sends it whole, then closes.
  bool SendCut(const Bytes& bytes, size_t keep);

  // Closes the socket now (queued output is dropped). reset sends an RST instead of a FIN.
  void Close(bool reset = false);
  // Closes once every queued byte has been written.
  void CloseAfterFlush() { m_closeWhenFlushed = true; }

  // The socket is still open on our side.
  bool IsOpen() const { return m_fd >= 0; }
  // The client has shut down its side (end of stream seen) or the socket failed.
  bool PeerClosed() const { return m_peerClosed; }
  // Queued bytes not yet written.
  size_t PendingOutput() const { return m_output.size() - m_outputSent; }

  FaultHooks& Faults() { return m_faults; }

  // Totals over the connection's life.
  uint64_t BytesReceived() const { return m_received; }
  uint64_t BytesSent() const { return m_sent; }

  // For poll(): the descriptor (-1 once closed) and whether output waits.
  int Fd() const { return m_fd; }
  bool WantsWrite() const;

 private:
  bool ReadSome();
  bool WriteSome();

  int m_fd;
  uint64_t m_id;
  FaultHooks m_faults;
  Bytes m_input;
  Bytes m_output;
  size_t m_outputSent = 0;  // bytes of m_output already written
  uint64_t m_received = 0;
  uint64_t m_sent = 0;
  bool m_peerClosed = false;
  bool m_closeWhenFlushed = false;
};

}  // namespace vorna_peer
