// solvane-dtv-driver-host: the user's driver host, started by the first program that looks for
// devices and gone a few seconds after the last one left (host_server.h).
#include "platform/devices/host_server.h"

int main() { return devices::runDriverHost(); }
