// Everything a driver of this host includes: the kernel services by family.
#pragma once

#include "platform/kernel/debug.h"
#include "platform/kernel/file.h"
#include "platform/kernel/irp.h"
#include "platform/kernel/list.h"
#include "platform/kernel/ntdef.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/power.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/timer.h"
