/*
 * Watches the kernel's link and address changes over netlink and reports the network path they
 * leave. start opens a subscribed socket and an eventfd and launches a thread; run polls both,
 * uses change messages only as a hint, and has readInterfaces fetch the full state through dump on
 * a separate short-lived socket before pathSnapshot sums it up for the handler. cancel writes to
 * the eventfd, joins the thread and only then closes both descriptors, so the thread never polls a
 * closed one.
 */
#include "platform/system/NetlinkPathMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <net/if_arp.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/threads/ThreadName.h"
#include "platform/system/NetworkInterfaceState.h"

namespace vesk::platform::system {
namespace {

// Reads errno, so it must run before any call that may overwrite it, such as close.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Sends one dump request and collects the replies until NLMSG_DONE. False on any failure.
bool dump(int fd, std::uint16_t type, std::uint32_t sequence,
          const std::function<void(const nlmsghdr*)>& each) {
  struct {
    nlmsghdr header;
    rtgenmsg message;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  request.message.rtgen_family = AF_UNSPEC;
  if (::send(fd, &request, request.header.nlmsg_len, 0) < 0) return false;

  std::vector<char> buffer(32768);
  // A dump's answer can span several datagrams, so reading goes on until NLMSG_DONE carries this
  // sequence number.
  for (;;) {
    const ssize_t length = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (length < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    int remaining = static_cast<int>(length);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
      if (header->nlmsg_seq != sequence) continue;
      if (header->nlmsg_type == NLMSG_DONE) return true;
      if (header->nlmsg_type == NLMSG_ERROR) return false;
      each(header);
    }
  }
}

// Ethernet framing is shared by wired links and Wi-Fi; sysfs tells them apart. Mobile broadband
// modems show up as wwan devices.
NetworkInterfaceKind refinedKind(const NetworkInterfaceState& state) {
  // The name becomes a path component, so an empty one or one with a slash keeps its kind instead
  // of pointing elsewhere in the file system.
  if (state.loopback || state.name.empty() || state.name.find('/') != std::string::npos) return state.kind;
  const std::filesystem::path device = std::filesystem::path("/sys/class/net") / state.name;
  // With an error code, exists returns false for a failed lookup instead of throwing; an interface
  // that vanished meanwhile keeps the kind it had.
  std::error_code error;
  if (std::filesystem::exists(device / "wireless", error) || std::filesystem::exists(device / "phy80211", error)) {
    return NetworkInterfaceKind::wifi;
  }
  std::ifstream uevent(device / "uevent");
  for (std::string line; std::getline(uevent, line);) {
    if (line == "DEVTYPE=wwan") return NetworkInterfaceKind::cellular;
  }
  return state.kind;
}

// Reads every interface and whether it holds a usable address.
std::optional<std::vector<NetworkInterfaceState>> readInterfaces(std::uint32_t& sequence) {
  // A blocking socket of its own, so dump replies do not mix with the change messages on the
  // monitor's socket.
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return std::nullopt;
  std::map<int, NetworkInterfaceState> byIndex;
  // Links come first because the address pass only marks interfaces already in byIndex; an address
  // whose index is unknown is ignored.
  const bool links = dump(fd, RTM_GETLINK, ++sequence, [&](const nlmsghdr* header) {
    if (header->nlmsg_type != RTM_NEWLINK) return;
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
    NetworkInterfaceState& state = byIndex[info->ifi_index];
    state.index = info->ifi_index;
    state.up = (info->ifi_flags & IFF_UP) != 0;
    state.running = (info->ifi_flags & IFF_RUNNING) != 0;
    state.loopback = (info->ifi_flags & IFF_LOOPBACK) != 0;
    // A first guess from the link type: a Wi-Fi card reporting ARPHRD_ETHER is wiredEthernet here
    // until refinedKind finds its wireless directory and makes it wifi.
    state.kind = state.loopback ? NetworkInterfaceKind::loopback
                                : (info->ifi_type == ARPHRD_ETHER ? NetworkInterfaceKind::wiredEthernet
                                                                  : NetworkInterfaceKind::other);
    int attributesLength = static_cast<int>(IFLA_PAYLOAD(header));
    for (auto* attribute = IFLA_RTA(info); RTA_OK(attribute, attributesLength);
         attribute = RTA_NEXT(attribute, attributesLength)) {
      if (attribute->rta_type == IFLA_IFNAME) state.name = static_cast<const char*>(RTA_DATA(attribute));
    }
  });
  const bool addresses = links && dump(fd, RTM_GETADDR, ++sequence, [&](const nlmsghdr* header) {
    if (header->nlmsg_type != RTM_NEWADDR) return;
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
    // A link-local IPv6 address alone reaches nothing beyond the link.
    if (info->ifa_family == AF_INET6 && info->ifa_scope == RT_SCOPE_LINK) return;
    if (info->ifa_family != AF_INET && info->ifa_family != AF_INET6) return;
    auto it = byIndex.find(static_cast<int>(info->ifa_index));
    if (it != byIndex.end()) it->second.hasAddress = true;
  });
  ::close(fd);
  // A failed dump yields no list at all, since links without their addresses would look like a
  // lost connection.
  if (!addresses) return std::nullopt;
  std::vector<NetworkInterfaceState> interfaces;
  for (auto& [index, state] : byIndex) {
    state.kind = refinedKind(state);
    interfaces.push_back(std::move(state));
  }
  return interfaces;
}

}  // namespace

NetlinkPathMonitor::~NetlinkPathMonitor() { cancel(); }

runtime::Result<void, SystemError> NetlinkPathMonitor::start(Handler handler) {
  std::lock_guard lock(mutex_);
  if (started_ || cancelled_) return runtime::fail(SystemError{SystemError::Kind::failed, "monitor started twice"});
  // Non-blocking, because run drains this socket until recv has nothing left.
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return runtime::fail(SystemError{SystemError::Kind::unavailable, errnoText("netlink socket")});
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
    SystemError error{SystemError::Kind::unavailable, errnoText("netlink bind")};
    ::close(fd);
    return runtime::fail(std::move(error));
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    SystemError error{SystemError::Kind::failed, errnoText("eventfd")};
    ::close(fd);
    return runtime::fail(std::move(error));
  }
  // Set before the thread starts, as run reads both descriptors without the lock.
  socket_ = fd;
  wakeFd_ = wake;
  started_ = true;
  thread_ = std::thread([this, handler = std::move(handler)]() mutable {
    platform::threads::nameCurrentThread("vesk-netlink");
    run(std::move(handler));
  });
  return {};
}

void NetlinkPathMonitor::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    // Set even when never started, so a later start fails.
    cancelled_ = true;
    if (!started_) return;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof(one));
  // Waits out a handler call in progress, so cancel must not be called from the handler itself.
  if (thread_.joinable()) thread_.join();
  ::close(socket_);
  ::close(wakeFd_);
  socket_ = wakeFd_ = -1;
}

void NetlinkPathMonitor::run(Handler handler) {
  std::uint32_t sequence = 0;
  auto report = [&] {
    // An interface list that cannot be read says nothing about the path; keep the last answer.
    if (auto interfaces = readInterfaces(sequence)) handler(pathSnapshot(*interfaces, includeLoopback_));
  };
  // The socket is subscribed before this first read, so a change during it is queued and causes
  // another report.
  report();
  std::vector<char> buffer(32768);
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    bool changed = false;
    // Empties the socket before reporting, so five queued messages lead to one report rather than
    // five. EAGAIN on the emptied socket ends the loop, and a change arriving later wakes poll
    // again.
    for (;;) {
      const ssize_t length = ::recv(socket_, buffer.data(), buffer.size(), 0);
      if (length > 0) {
        changed = true;
        continue;
      }
      // ENOBUFS: changes were lost; a fresh read below covers them.
      if (length < 0 && errno == ENOBUFS) {
        changed = true;
        continue;
      }
      break;
    }
    if (changed) report();
  }
}

}  // namespace vesk::platform::system
