/* Records and control codes shared by the sensor service and the USB bulk driver.
 * Plain C so that the kernel driver (C99, wdm.h) and the service (C++) include the same file.
 * Every record is little-endian and packed; the byte offsets are the interface. */
#ifndef ZQ_DRIVER_INTERFACE_H
#define ZQ_DRIVER_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Device type 0x22, METHOD_BUFFERED, FILE_ANY_ACCESS: code = 0x220000 + 4 x function.
 * Input and output share one system buffer; the driver writes its reply over its input. */
#define ZQ_DRIVER_CONTROL_CODE(function) (0x220000u + 4u * (uint32_t)(function))
#define CTL_GET_CONFIG_DESCRIPTOR ZQ_DRIVER_CONTROL_CODE(0) /* 0x220000 */
#define CTL_RESET_DEVICE ZQ_DRIVER_CONTROL_CODE(1)          /* 0x220004 */
#define CTL_RESET_PIPE ZQ_DRIVER_CONTROL_CODE(2)            /* 0x220008 */
#define CTL_VENDOR_REQUEST ZQ_DRIVER_CONTROL_CODE(3)        /* 0x22000C */
#define CTL_GET_REVISION ZQ_DRIVER_CONTROL_CODE(4)          /* 0x220010 */
#define CTL_PORT_CONTROL ZQ_DRIVER_CONTROL_CODE(5)          /* 0x220014 */
#define CTL_READ_REVISION ZQ_DRIVER_CONTROL_CODE(6)         /* 0x220018 */

/* Envelope of CTL_VENDOR_REQUEST: this header, then wLength data bytes. */
#pragma pack(push, 1)
typedef struct VendorRequestHeader {
  uint8_t bRequest;  /* in: the vendor request code; out: the VendorWaitResult */
  uint8_t Direction; /* 0 device to host (IN), any other value host to device (OUT) */
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t wLength;  /* in: data bytes; out after success with wLength > 0: bytes moved */
} VendorRequestHeader;
#pragma pack(pop)

#define VENDOR_REQUEST_HEADER_SIZE 8u
#define VENDOR_DIRECTION_IN 0u
#define VENDOR_DIRECTION_OUT 1u

/* How the driver's wait for a vendor request ended (bRequest of the answer). */
typedef enum VendorWaitResult {
  WAIT_OTHER = 0,
  WAIT_COMPLETED = 1,
  WAIT_ALERTED = 2,
  WAIT_USER_APC = 3,
  WAIT_TIMED_OUT = 4, /* no completion within VENDOR_REQUEST_TIMEOUT_MS; device reset */
  WAIT_NO_MEMORY = 0x22,
  WAIT_ANSWERED = 0x55
} VendorWaitResult;

#define VENDOR_REQUEST_TIMEOUT_MS 5000u

/* Byte 0 of the input of CTL_PORT_CONTROL. Other values act as PORT_STATUS_ONLY. */
typedef enum PortCommand {
  PORT_STATUS_ONLY = 0,
  PORT_CYCLE = 1,
  PORT_ENABLE = 2,
  PORT_RESET = 3
} PortCommand;

#define PORT_ACTION_TIMEOUT_MS 10000u

#pragma pack(push, 1)
typedef struct PortReply {
  uint32_t PortStatus; /* USBD_PORT_ENABLED 0x1, USBD_PORT_CONNECTED 0x2; 0 after a failed read */
  uint8_t Zero;        /* always 0 */
} PortReply;

typedef struct RevisionReply {
  uint16_t DeviceRevision; /* bcdDevice as the driver holds it */
  uint16_t DriverVersion;  /* DRIVER_VERSION_NUMBER */
} RevisionReply;
#pragma pack(pop)

#define PORT_REPLY_SIZE 5u
#define REVISION_REPLY_SIZE 4u
#ifndef USBD_PORT_ENABLED /* the driver has them from the platform's USB headers */
#define USBD_PORT_ENABLED 0x1u
#define USBD_PORT_CONNECTED 0x2u
#endif
#define DRIVER_VERSION_NUMBER 0x0140u /* 1.40 */

/* Largest read or write the driver moves as one bulk transfer. */
#define MAX_BULK_TRANSFER 65536u

/* Pipe names under the device interface path ("\PIPE00" read, "\PIPE01" write). */
#define READ_PIPE_NAME "PIPE00"
#define WRITE_PIPE_NAME "PIPE01"

/* The sensor on the bus. */
#define SENSOR_VENDOR_ID 0x04CEu
#define SENSOR_PRODUCT_ID 0x07D1u
#define SENSOR_PRODUCT_ID_ALT 0x0333u

/* Device interface class that the driver registers for each sensor:
 * {00873FDF-61A8-11D1-AA5E-00C04FB1728B}. The platform headers do not declare it. */
typedef struct ZqInterfaceClassId {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} ZqInterfaceClassId;

#define ZQ_CLASS_I82930_BULK_INITIALIZER \
  { 0x00873FDFu, 0x61A8u, 0x11D1u, { 0xAA, 0x5E, 0x00, 0xC0, 0x4F, 0xB1, 0x72, 0x8B } }

static const ZqInterfaceClassId ZQ_CLASS_I82930_BULK = ZQ_CLASS_I82930_BULK_INITIALIZER;

#if defined(_WIN32) && (defined(GUID_DEFINED) || defined(ZQ_WANT_GUID))
/* The same identifier as the platform's GUID type, for SetupAPI and IoRegisterDeviceInterface.
 * Include <windows.h>, <guiddef.h> or <wdm.h> first. */
static const GUID GUID_CLASS_I82930_BULK = ZQ_CLASS_I82930_BULK_INITIALIZER;
#endif

#ifdef __cplusplus
} /* extern "C" */
static_assert(sizeof(VendorRequestHeader) == 8, "VendorRequestHeader is 8 bytes");
static_assert(sizeof(PortReply) == 5, "PortReply is 5 bytes");
static_assert(sizeof(RevisionReply) == 4, "RevisionReply is 4 bytes");
static_assert(sizeof(ZqInterfaceClassId) == 16, "interface class id is a GUID");
#endif

#endif /* ZQ_DRIVER_INTERFACE_H */
