// The platform's kernel headers for the harness's C++ units. g++ rejects two of wdm.h's
// intrinsic redeclarations unless told they exist.
#pragma once

#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#include <ddk/wdm.h>
#include <usb.h>
#include <usbioctl.h>
#include <ddk/usbdlib.h>
