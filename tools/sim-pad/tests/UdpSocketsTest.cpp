// How the simulated tablet finds its UDP sockets' drops in the kernel's tables, and how it
// enlarges their receive buffer past the stack's choice.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tools/sim-pad/UdpSockets.h"

namespace vesk::simpad {
namespace {

// As the kernel writes the tables (trailing blanks included): IPv4, then IPv6.
constexpr const char* kUdpTable =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops            \n"
    " 1634: 0100007F:AFF2 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 16212 2 00000000299bf7d0 0         \n"
    " 1702: 0100007F:C7A1 0100007F:D003 01 00000000:0003F000 00:00000000 00000000  1000        0 884211 2 00000000aa41c3d0 418       \n";
constexpr const char* kUdp6Table =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
    "  386: 00000000000000000000000001000000:AB12 00000000000000000000000000000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 16211 2 000000000a63c972 18446744073709551615\n";

TEST(UdpSockets, ReadsEachRowsInodeAndDrops) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;  // inode, drops
  };
  const Case cases[] = {
      {"IPv4", kUdpTable, {{16212, 0}, {884211, 418}}},
      {"IPv6, drops at the counter's top", kUdp6Table, {{16211, 18446744073709551615ull}}},
      {"header only", "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n", {}},
      // A row cut short (a table read only in part) or with a field that is not a number is left
      // out; the rows around it still count.
      {"cut short and damaged rows",
       std::string(" 1: 0100007F:AFF2 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 77 2 0000 5\n") +
           " 2: 0100007F:AFF3 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 78 2\n" +
           " 3: 0100007F:AFF4 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 7x9 2 0000 1\n" +
           " 4: 0100007F:AFF5 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 80 2 0000 -1\n" +
           " 5: 0100007F:AFF6 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 81 2 0000 9",
       {{77, 5}, {81, 9}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
    for (const UdpTableRow& row : parseUdpTable(c.text)) got.emplace_back(row.inode, row.drops);
    EXPECT_EQ(got, c.rows);
  }
}

TEST(UdpSockets, ReadsASocketsInodeFromItsDescriptorsLink) {
  EXPECT_EQ(socketInode("socket:[884211]"), 884211u);
  EXPECT_EQ(socketInode("socket:[]"), std::nullopt);
  EXPECT_EQ(socketInode("socket:[12"), std::nullopt);
  EXPECT_EQ(socketInode("pipe:[884211]"), std::nullopt);
  EXPECT_EQ(socketInode("/dev/null"), std::nullopt);
  EXPECT_EQ(socketInode("anon_inode:[eventfd]"), std::nullopt);
}

// A UDP socket on 127.0.0.1 with an unused port; closed by the caller.
int boundUdpSocket(sockaddr_in& address) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ADD_FAILURE() << "no UDP socket on 127.0.0.1";
  }
  return fd;
}

// Verify that a socket the process holds is found with what the kernel dropped on it: a small
// buffer flooded on loopback and never read drops all that did not fit.
TEST(UdpSockets, FindsThisProcesssSocketAndItsDrops) {
  sockaddr_in receiverAddress{};
  const int receiver = boundUdpSocket(receiverAddress);
  sockaddr_in senderAddress{};
  const int sender = boundUdpSocket(senderAddress);
  const int small = 4096;
  ASSERT_EQ(setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  constexpr int kSent = 200;
  const std::string datagram(1000, 'x');
  for (int i = 0; i < kSent; ++i) {
    ASSERT_EQ(sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&receiverAddress),
                     sizeof receiverAddress),
              static_cast<ssize_t>(datagram.size()));
  }
  int received = 0;
  char buffer[2000];
  while (recv(receiver, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++received;
  ASSERT_GT(received, 0);
  ASSERT_LT(received, kSent);

  const std::vector<OwnUdpSocket> sockets = ownUdpSockets();
  const auto found = std::find_if(sockets.begin(), sockets.end(), [&](const OwnUdpSocket& s) { return s.fd == receiver; });
  ASSERT_NE(found, sockets.end());
  EXPECT_EQ(found->drops, static_cast<std::uint64_t>(kSent - received));
  EXPECT_TRUE(std::any_of(sockets.begin(), sockets.end(), [&](const OwnUdpSocket& s) { return s.fd == sender; }));

  const UdpSocketFigures figures = udpSocketFigures();
  EXPECT_GE(figures.sockets, 2);
  EXPECT_GE(figures.receiveDrops, static_cast<std::uint64_t>(kSent - received));
  EXPECT_EQ(figures.receiveBufferBytes, receiveBufferBytes(receiver));  // the smallest
  close(sender);
  close(receiver);
}

int rmemMax() {
  std::ifstream file("/proc/sys/net/core/rmem_max");
  int value = 0;
  file >> value;
  return value;
}

// Whether this process may force a buffer past the cap (CAP_NET_ADMIN), tried on a socket of its
// own.
bool mayForce() {
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int bytes = 8192;
  const bool forced = setsockopt(probe, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0;
  close(probe);
  return forced;
}

// Verify that the buffer goes past the stack's choice and past the system's cap: to what was
// asked where the process may force it, else to the cap.
TEST(UdpSockets, EnlargesTheReceiveBufferToWhatWasAskedOrTheCap) {
  const int cap = rmemMax();
  ASSERT_GT(cap, 0);
  ASSERT_LE(cap, 1 << 28);
  // More than the cap, whatever this machine's is.
  const int asked = std::max(4 << 20, 2 * cap);
  sockaddr_in address{};
  const int fd = boundUdpSocket(address);
  // As the stack leaves it: 256 KiB asked for.
  const int stacks = 256 << 10;
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &stacks, sizeof stacks), 0);
  const int before = receiveBufferBytes(fd);

  const int after = enlargeReceiveBuffer(fd, asked);
  EXPECT_EQ(after, receiveBufferBytes(fd));
  EXPECT_GE(after, before);
  if (!mayForce()) {
    // Only the cap is to be had here.
    EXPECT_EQ(after, 2 * cap);
    close(fd);
    return;
  }
  EXPECT_EQ(after, 2 * asked);
  // Asked again for less, it keeps what it has.
  EXPECT_EQ(enlargeReceiveBuffer(fd, 1 << 20), 2 * asked);
  close(fd);
}

// Verify that the sweep enlarges each socket below the asked size: one made after an earlier
// sweep, and one whose buffer was made small again after it was swept (as the stack does a moment
// after making a socket).
TEST(UdpSockets, TheSweepEnlargesEverySocketBelowTheAskedSize) {
  const ReceiveBufferEnlarger enlarger(1 << 20);
  enlarger.sweep();  // whatever the process held before
  const int wanted = 2 * (mayForce() ? 1 << 20 : std::min(1 << 20, rmemMax()));
  sockaddr_in address{};
  const int first = boundUdpSocket(address);
  const int stacks = 16 << 10;  // below any cap
  ASSERT_EQ(setsockopt(first, SOL_SOCKET, SO_RCVBUF, &stacks, sizeof stacks), 0);
  ASSERT_LT(receiveBufferBytes(first), wanted);
  EXPECT_EQ(enlarger.sweep(), 1);
  EXPECT_GE(receiveBufferBytes(first), wanted);
  EXPECT_EQ(enlarger.sweep(), 0);
  const int second = boundUdpSocket(address);
  ASSERT_EQ(setsockopt(second, SOL_SOCKET, SO_RCVBUF, &stacks, sizeof stacks), 0);
  ASSERT_EQ(setsockopt(first, SOL_SOCKET, SO_RCVBUF, &stacks, sizeof stacks), 0);
  EXPECT_EQ(enlarger.sweep(), 2);
  EXPECT_GE(receiveBufferBytes(first), wanted);
  EXPECT_GE(receiveBufferBytes(second), wanted);
  close(first);
  close(second);
}

}  // namespace
}  // namespace vesk::simpad
