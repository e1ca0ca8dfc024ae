// What the per-user driver host and its programs share: where the host's socket and lock are, and
// whole-message reads and writes on a Unix stream socket (with one passed file descriptor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// In the user's runtime folder (win32::userRuntimeFolder): empty when there is none.
std::string socketPath();
std::string lockPath();
std::string logPath();
std::string pidPath();

// Writes all of `data` (and `fd` with its first byte when not -1); false when the peer has gone.
bool sendAll(int socket, const std::vector<BYTE>& data, int fd = -1);
// Reads exactly `length` bytes; false on end of stream or error. `fd` (when given) receives a
// descriptor passed with them, else -1.
bool recvAll(int socket, BYTE* data, std::size_t length, int* fd = nullptr);

// A reply: header (status, payload length) and payload.
bool sendReply(int socket, NTSTATUS status, const std::vector<BYTE>& payload, int fd = -1);

}  // namespace devices::hostlink
