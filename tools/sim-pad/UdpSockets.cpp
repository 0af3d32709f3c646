#include "tools/sim-pad/UdpSockets.h"

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <map>
#include <string>

namespace vesk::simpad {

namespace {

// A kernel table of a few thousand sockets fits many times over; more is not read.
constexpr std::size_t kMaxTableBytes = 4 << 20;
// Descriptors looked at; the tablet holds a few dozen.
constexpr int kMaxDescriptors = 65'536;

std::string readBounded(const char* path) {
  std::string text;
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return text;
  char chunk[16'384];
  std::size_t got = 0;
  while (text.size() < kMaxTableBytes && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    text.append(chunk, std::min(got, kMaxTableBytes - text.size()));
  }
  std::fclose(file);
  return text;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<UdpTableRow> parseUdpTable(std::string_view text) {
  // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
  // ref pointer drops": the inode is the tenth field, the drops the thirteenth.
  std::vector<UdpTableRow> rows;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::vector<std::string_view> f = fields(line);
    if (f.size() < 13 || f[0].empty() || f[0].back() != ':') continue;
    const auto inode = decimal(f[9]);
    const auto drops = decimal(f[12]);
    if (!inode || !drops || *inode == 0) continue;
    rows.push_back({*inode, *drops});
  }
  return rows;
}

std::optional<std::uint64_t> socketInode(std::string_view linkTarget) {
  constexpr std::string_view prefix = "socket:[";
  if (!linkTarget.starts_with(prefix) || !linkTarget.ends_with(']')) return std::nullopt;
  return decimal(linkTarget.substr(prefix.size(), linkTarget.size() - prefix.size() - 1));
}

std::vector<OwnUdpSocket> ownUdpSockets() {
  std::map<std::uint64_t, std::uint64_t> dropsByInode;
  for (const char* table : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
    for (const UdpTableRow& row : parseUdpTable(readBounded(table))) dropsByInode[row.inode] = row.drops;
  }
  std::vector<OwnUdpSocket> sockets;
  if (dropsByInode.empty()) return sockets;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return sockets;
  int looked = 0;
  while (const dirent* entry = readdir(dir)) {
    if (++looked > kMaxDescriptors) break;
    const auto fd = decimal(entry->d_name);
    if (!fd || *fd > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) continue;
    char target[64];
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof target)) continue;
    const auto inode = socketInode(std::string_view(target, static_cast<std::size_t>(length)));
    if (!inode) continue;
    const auto found = dropsByInode.find(*inode);
    if (found == dropsByInode.end()) continue;
    sockets.push_back({static_cast<int>(*fd), *inode, found->second});
  }
  closedir(dir);
  return sockets;
}

int receiveBufferBytes(int fd) {
  int bytes = 0;
  socklen_t size = sizeof bytes;
  return getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, &size) == 0 ? bytes : 0;
}

UdpSocketFigures udpSocketFigures() {
  UdpSocketFigures figures;
  for (const OwnUdpSocket& socket : ownUdpSockets()) {
    ++figures.sockets;
    figures.receiveDrops += socket.drops;
    const int bytes = receiveBufferBytes(socket.fd);
    if (bytes > 0 && (figures.receiveBufferBytes == 0 || bytes < figures.receiveBufferBytes)) {
      figures.receiveBufferBytes = bytes;
    }
  }
  return figures;
}

int enlargeReceiveBuffer(int fd, int bytes) {
  // The kernel doubles what it is given (room for its own bookkeeping) and reads that back.
  const auto enough = [bytes](int readBack) { return static_cast<long long>(readBack) >= 2LL * bytes; };
  if (enough(receiveBufferBytes(fd))) return receiveBufferBytes(fd);
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  if (!enough(receiveBufferBytes(fd))) {
    // Capped by net.core.rmem_max: only a process that may administer the network gets past it.
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
  }
  return receiveBufferBytes(fd);
}

int ReceiveBufferEnlarger::sweep() const {
  int grown = 0;
  for (const OwnUdpSocket& socket : ownUdpSockets()) {
    // The stack's network thread owns the socket; a buffer size is all that is changed under it.
    const int before = receiveBufferBytes(socket.fd);
    if (enlargeReceiveBuffer(socket.fd, bytes_) > before) ++grown;
  }
  return grown;
}

}  // namespace vesk::simpad
