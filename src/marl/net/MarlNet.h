#pragma once

#include <sys/socket.h>

#include <cstdint>

// The stream socket functions of the protocol clients, over POSIX sockets. A socket is an int
// descriptor; kMarlInvalidSocket (-1) stands for no socket. Every function works on a
// non-blocking socket and blocks only in poll, for at most the caller's wait; one send or
// receive call per invocation. Re-entrant, no state.

inline constexpr int kMarlInvalidSocket = -1;

// Room of a host name (terminator included) and of the caller's real-IP text.
inline constexpr int kMarlHostSize = 128;
inline constexpr int kMarlRealIpSize = 256;

// 0 when the URL has no "://" or its scheme is exactly "tcp"; -1 for any other scheme or null.
int marlapi_net_check_scheme(const char* url);

// 1 when the address text holds at most one colon, else 0 (0 for null).
int marlapi_net_is_ipv4_form(const char* addr);

// Splits "host:port", "[v6]:port", a bare host or a bare IPv6 literal into host (hostSize bytes,
// NUL-terminated) and port; the port is left as it is when the text has none. 0 or -1.
int marlapi_parse_host(const char* addr, char* host, int hostSize, uint16_t* port);

// Resolves an address text without scheme (first getaddrinfo result only) into the zero-filled
// storage, port in network order. realIp (when non-null and realIpSize > 0) is zero-filled and
// receives the numeric address; *resolveMs (when non-null) the milliseconds spent in the lookup,
// whatever the outcome. 0 or -1.
int marlapi_net_str2inet(const char* addr, sockaddr_storage* storage, char* realIp, int realIpSize,
                         int* resolveMs);

// A stream socket of the storage's family; -1 for null storage or a failure.
int marlapi_net_socket(const sockaddr_storage* storage);

// Turns non-blocking mode on (flag non-zero) or off. 0 or -1.
int marlapi_net_set_nonblock(int sock, int flag);

// Starts a connect: 0 connected (also when already connected), 2 under way, -1 any other error.
int marlapi_net_connect_socket(int sock, const sockaddr_storage* storage);

// Checks a connect under way, waiting up to waitMs: 0 connected, 1 still connecting (nothing
// ready within the wait), -1 failed (the socket's pending error, a poll failure, or a wait
// below 0, for which nothing is waited).
int marlapi_net_check_connect(int sock, int waitMs);

// Makes the socket non-blocking, connects and checks with the wait: 0, 1 (time-out) or -1 (also
// for null storage or a wait below 0).
int marlapi_net_connect_timeout(int sock, const sockaddr_storage* storage, int waitMs);

// Connects the URL ("tcp://" optional) within waitMs: the connected non-blocking socket, or -1.
int marlapi_net_connect(const char* url, int waitMs, char* realIp, int realIpSize, int* resolveMs);

// Starts a non-blocking connect to the URL: the socket whose connect is under way or done, or
// -1.
int marlapi_net_connect_nonblock(const char* url, char* realIp, int realIpSize, int* resolveMs);

// One receive of at most size bytes, after waiting up to waitMs for readability when waitMs > 0
// (a time-out goes on to read): the byte count; -1 null buffer or size below 1; -2 failure;
// -3 nothing to read; -4 closed by the peer.
int marlapi_net_recv(int sock, char* buffer, int size, int waitMs);

// One send of the whole length, after waiting up to waitMs for writability when waitMs > 0:
// the byte count sent (possibly less than the length); 0 nothing sent (would block, or the wait
// ran out); -1 wait failure or null data with a length; -2 failure; -3 the socket took 0 bytes.
// Never raises SIGPIPE.
int marlapi_net_send(int sock, const char* data, int length, int waitMs);

// Closes the socket; 0 or -1.
int marlapi_net_close(int sock);

// Socket options; the setsockopt result (0 success, -1 failure).
int marlapi_net_set_nodelay(int sock);
int marlapi_net_set_sendbuff(int sock, int bytes);
int marlapi_net_set_recvbuff(int sock, int bytes);

// The platform's error code of the calling thread's last failed socket call (errno).
int marlapi_net_last_error();

// Network start-up and clean-up for the threaded engine. POSIX sockets need neither: both
// return 0.
int vorna_marlapi_net_startup(int major, int minor);
int vorna_marlapi_net_cleanup();
