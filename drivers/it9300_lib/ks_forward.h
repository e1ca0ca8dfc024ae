// The kernel-streaming objects the driver records point at. Only pointers to them are stored
// here; the kernel-streaming layer defines them.
#pragma once

struct KSDEVICE;
struct KSFILTER;
struct KSFILTERFACTORY;
struct KSPIN;
struct IKsReferenceClock;
using PKSDEVICE = KSDEVICE*;
using PKSFILTER = KSFILTER*;
using PKSFILTERFACTORY = KSFILTERFACTORY*;
using PKSPIN = KSPIN*;
using PIKSREFERENCECLOCK = IKsReferenceClock*;
