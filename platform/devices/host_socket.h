// What the per-user driver host and its programs share: where the host's socket and lock are, and
// whole-message reads and writes on a Unix stream socket (with one passed file descriptor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/devices/time_bounds.h"
#include "platform/ks/wire.h"

namespace devices::hostlink {

// DTV_DRIVER_HOST=inprocess keeps the driver host inside the program (the tests on the virtual
// clock); anything else, or nothing, uses the per-user host.
inline constexpr char kModeVariable[] = "DTV_DRIVER_HOST";
bool inProcess();

// The host program, in place of the installed or built one.
inline constexpr char kProgramVariable[] = "DTV_DRIVER_HOST_PROGRAM";
// How long the host stays after its last program left, in milliseconds (default 3000).
inline constexpr char kIdleVariable[] = "DTV_DRIVER_HOST_IDLE_MS";
// How long the host gives a message it has begun (its header and payload together, from their
// first byte) and a new connection to greet, in milliseconds (default kMessageTimeoutMs); past it
// the connection is let go. A program gives the host as long to answer whether it still serves.
inline constexpr char kMessageTimeoutVariable[] = "DTV_DRIVER_HOST_MESSAGE_MS";
inline constexpr int kMessageTimeoutMs = 5000;
// How long a program waits for the host's answer to a call that does not wait by design, in
// milliseconds (default kReplyTimeoutMs, from time_bounds.h); past it the host counts as gone. The
// longest such call is a listing, which waits for the devices still starting
// (devices::kDeviceStartWaitMs); the program's side (host_client.cpp) asserts that this outlasts it.
inline constexpr char kReplyVariable[] = "DTV_DRIVER_HOST_REPLY_MS";
inline constexpr int kReplyTimeoutMs = static_cast<int>(kProgramReplyTimeoutMs);
// A milliseconds setting of the environment: `fallback` when unset or empty.
int settingMs(const char* variable, int fallback);

// In the user's runtime folder (win32::userRuntimeFolder): empty when there is none.
std::string socketPath();
std::string lockPath();
std::string logPath();
std::string pidPath();

// `ms` as seconds for words: "5", or "0.3" where it is no whole second.
std::string secondsText(std::int64_t ms);

// Who holds a lock (flock) on the file `fd` is open on, for words: "process <pid> (<its name>)", or
// "another process" when the system does not say.
std::string lockHolder(int fd);

// A connection to the Unix socket at `path`; -1 when none answers there.
int connectTo(const std::string& path);

// Writes all of `data` (and `fd` with its first byte when not -1); false when the peer has gone.
bool sendAll(int socket, const std::vector<BYTE>& data, int fd = -1);
// Writes `head` then `payload` from byte `offset` of the two on (`fd` with the first byte when
// `offset` is 0); without `wait`, only as much as the socket takes at once. The bytes written by
// then (with `offset`), or -1 when the peer has gone.
long long sendFrom(int socket, const std::vector<BYTE>& head, const std::vector<BYTE>& payload, std::size_t offset,
                   int fd, bool wait);
// Reads exactly `length` bytes; false on end of stream, error, or (`timeoutMs` not -1) when they
// have not all come within that time. `fd` (when given) receives a descriptor passed with them,
// else -1; every other descriptor passed with them is closed.
bool recvAll(int socket, BYTE* data, std::size_t length, int* fd = nullptr, int timeoutMs = -1);

// A reply: header (status, payload length) and payload.
bool sendReply(int socket, NTSTATUS status, const std::vector<BYTE>& payload, int fd = -1);

}  // namespace devices::hostlink
