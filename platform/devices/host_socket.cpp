#include "platform/devices/host_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/win32/runtime.h"

namespace devices::hostlink {

bool inProcess() {
  const char* mode = std::getenv(kModeVariable);
  return mode && std::string_view(mode) == "inprocess";
}

namespace {

std::string inFolder(const char* name) {
  const std::string folder = win32::userRuntimeFolder();
  return folder.empty() ? std::string{} : folder + "/" + name;
}

}  // namespace

std::string socketPath() { return inFolder("driver-host.socket"); }
std::string lockPath() { return inFolder("driver-host.lock"); }
std::string logPath() { return inFolder("driver-host.log"); }
std::string pidPath() { return inFolder("driver-host.pid"); }

bool sendAll(int socket, const std::vector<BYTE>& data, int fd) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    iovec iov{const_cast<BYTE*>(data.data() + sent), data.size() - sent};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0 && sent == 0) {
      std::memset(control, 0, sizeof control);
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    const ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool recvAll(int socket, BYTE* data, std::size_t length, int* fd) {
  if (fd) *fd = -1;
  std::size_t got = 0;
  while (got < length) {
    iovec iov{data + got, length - got};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(sizeof(int))) continue;
      int passed = -1;
      std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
      // Only a reader that expects a descriptor keeps one; any other is closed at once.
      if (fd && *fd < 0) *fd = passed;
      else ::close(passed);
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool sendReply(int socket, NTSTATUS status, const std::vector<BYTE>& payload, int fd) {
  std::vector<BYTE> message = ks::wire::encodeHeader(static_cast<std::uint32_t>(status),
                                                     static_cast<std::uint32_t>(payload.size()));
  message.insert(message.end(), payload.begin(), payload.end());
  return sendAll(socket, message, fd);
}

}  // namespace devices::hostlink
