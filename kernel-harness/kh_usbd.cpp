// The USB bus driver interface's helper routines the driver calls, as the platform's behave,
// with a check that no walk leaves the pool block that holds the descriptor.
#include <cstring>

#include "kernel-harness/kernel_harness.h"
#include "kernel-harness/kh_internals.h"

using namespace kh;

namespace {

// Callers must ask before they read the bytes, and give up on false; the fault has been recorded
// by then.
bool Readable(const void* at, std::size_t bytes, const char* what) {
  if (PoolHolds(at, bytes)) return true;
  Fault("%s walked past the configuration descriptor's buffer", what);
  return false;
}

}  // namespace

extern "C" {

// Returns the first interface descriptor from start onwards that matches, or null. A criterion of
// -1 matches any value. When start is the configuration descriptor itself, the walk steps over
// that header by its own length.
PUSB_INTERFACE_DESCRIPTOR NTAPI Kh_USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR descriptor,
                                                                      PVOID start, LONG number, LONG alternate,
                                                                      LONG interfaceClass, LONG subClass,
                                                                      LONG protocol) {
  const char* what = "USBD_ParseConfigurationDescriptorEx";
  if (!Readable(descriptor, sizeof(USB_CONFIGURATION_DESCRIPTOR), what)) return nullptr;
  PUCHAR at = static_cast<PUCHAR>(start);
  // The end comes from the descriptor's own wTotalLength, which may exceed the real buffer, so the
  // walk also checks each step against the pool block.
  PUCHAR end = reinterpret_cast<PUCHAR>(descriptor) + descriptor->wTotalLength;
  while (at + 2 <= end) {
    // Two bytes cover the length and type; the larger interface structure is checked only once the
    // type is known.
    if (!Readable(at, 2, what)) return nullptr;
    auto* common = reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(at);
    if (common->bLength == 0) {
      Fault("%s met a descriptor of length 0 (it would loop for ever)", what);
      return nullptr;
    }
    if (common->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE) {
      if (!Readable(at, sizeof(USB_INTERFACE_DESCRIPTOR), what)) return nullptr;
      auto* face = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(at);
      if ((number == -1 || face->bInterfaceNumber == number) &&
          (alternate == -1 || face->bAlternateSetting == alternate) &&
          (interfaceClass == -1 || face->bInterfaceClass == interfaceClass) &&
          (subClass == -1 || face->bInterfaceSubClass == subClass) &&
          (protocol == -1 || face->bInterfaceProtocol == protocol)) {
        return face;
      }
    }
    at += common->bLength;
  }
  return nullptr;
}

PURB NTAPI Kh_USBD_CreateConfigurationRequest(PUSB_CONFIGURATION_DESCRIPTOR descriptor, PUSHORT size) {
  // Takes the first interface with alternate setting 0, whatever its number or class; further
  // interfaces get no entry in the request.
  PUSB_INTERFACE_DESCRIPTOR face =
      Kh_USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, -1, 0, -1, -1, -1);
  if (!face) return nullptr;
  ULONG pipes = face->bNumEndpoints;
  // The endpoints it lays out are the descriptors it reads after the interface.
  PUCHAR at = reinterpret_cast<PUCHAR>(face) + face->bLength;
  PUCHAR end = reinterpret_cast<PUCHAR>(descriptor) + descriptor->wTotalLength;
  // Descriptors of other types between the endpoints are stepped over without being counted. An
  // interface with no endpoints skips the loop.
  for (ULONG found = 0; found < pipes; at += reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(at)->bLength) {
    if (at + 2 > end || !Readable(at, 2, "USBD_CreateConfigurationRequest")) {
      Fault("USBD_CreateConfigurationRequest found fewer endpoints than the interface declares");
      return nullptr;
    }
    // The loop's step adds bLength, so a zero would keep it on the same descriptor for ever.
    if (reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(at)->bLength == 0) return nullptr;
    if (reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(at)->bDescriptorType == USB_ENDPOINT_DESCRIPTOR_TYPE) ++found;
  }
  // The plain structure already has room for one pipe, so an interface without pipes uses its size
  // rather than the macro, which works from the pipe count.
  ULONG bytes = pipes ? GET_SELECT_CONFIGURATION_REQUEST_SIZE(1, pipes) : sizeof(struct _URB_SELECT_CONFIGURATION);
  // The block is not kept here: it passes to the caller, together with its size.
  PURB urb = static_cast<PURB>(AllocatePool(bytes, PoolTag("USBD")));
  std::memset(urb, 0, bytes);
  urb->UrbHeader.Length = USHORT(bytes);
  urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  urb->UrbSelectConfiguration.ConfigurationDescriptor = descriptor;
  PUSBD_INTERFACE_INFORMATION info = &urb->UrbSelectConfiguration.Interface;
  info->Length = USHORT(GET_USBD_INTERFACE_SIZE(pipes));
  info->InterfaceNumber = face->bInterfaceNumber;
  info->AlternateSetting = face->bAlternateSetting;
  info->NumberOfPipes = pipes;
  for (ULONG i = 0; i < pipes; ++i) info->Pipes[i].MaximumTransferSize = PAGE_SIZE;
  *size = USHORT(bytes);
  return urb;
}

}  // extern "C"
