#pragma once

// The simulated tablet's UDP sockets, which the WebRTC stack makes and owns: how many datagrams
// the kernel dropped on them for want of receive buffer, and a larger receive buffer for them.
// A real tablet keeps up with a full frame's burst of packets; a stand-in that drops part of it
// makes every such frame wait for retransmission, and the bench would read that as the host's
// latency.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vesk::simpad {

// One row of the kernel's UDP socket table, as /proc/net/udp and /proc/net/udp6 give it.
struct UdpTableRow {
  std::uint64_t inode = 0;
  std::uint64_t drops = 0;
};

// The rows of a table in that format (the header and any line that does not parse are left out).
std::vector<UdpTableRow> parseUdpTable(std::string_view text);

// The inode of a descriptor's link target "socket:[INODE]"; none for any other target.
std::optional<std::uint64_t> socketInode(std::string_view linkTarget);

// One of this process's UDP sockets.
struct OwnUdpSocket {
  int fd = -1;
  std::uint64_t inode = 0;
  std::uint64_t drops = 0;
};

// This process's UDP sockets, IPv4 and IPv6: its descriptors that are sockets, matched by inode
// against the UDP tables of its network namespace.
std::vector<OwnUdpSocket> ownUdpSockets();

// What the kernel says of this process's UDP sockets.
struct UdpSocketFigures {
  int sockets = 0;
  std::uint64_t receiveDrops = 0;  // summed over the sockets
  // The smallest receive buffer among them, as the kernel reads it back (SO_RCVBUF: twice what
  // was asked for, its own bookkeeping included); 0 without sockets.
  int receiveBufferBytes = 0;
};
UdpSocketFigures udpSocketFigures();

// The socket's receive buffer as the kernel reads it back (SO_RCVBUF); 0 when it cannot be read.
int receiveBufferBytes(int fd);

// Asks for a receive buffer of `bytes` on `fd`; where net.core.rmem_max caps it, forces it
// (SO_RCVBUFFORCE, which needs CAP_NET_ADMIN). Never makes a buffer smaller. Answers the buffer
// as the kernel now reads it back.
int enlargeReceiveBuffer(int fd, int bytes);

// Enlarges this process's UDP sockets as the stack makes them: call `sweep` while the connection
// is being set up (the stack makes its sockets when it gathers candidates) and once it is up (the
// stack sets its own, smaller buffer on each new socket a moment after making it; a socket swept
// in between is enlarged again).
class ReceiveBufferEnlarger {
 public:
  explicit ReceiveBufferEnlarger(int bytes) : bytes_(bytes) {}
  // Enlarges every socket whose buffer is below the asked size; answers how many grew.
  int sweep() const;

 private:
  int bytes_;
};

}  // namespace vesk::simpad
