/* The test a configuration descriptor from the device passes before the driver walks it.
 * Plain C without platform headers, so that the native tests check it as well. */
#ifndef CONFIG_DESCRIPTOR_CHECK_H
#define CONFIG_DESCRIPTOR_CHECK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* wTotalLength of a descriptor of which `read` bytes arrived; 0 when not even its head did. */
uint32_t ConfigDescriptorTotalLength(const uint8_t *data, uint32_t read);

/* 1 when the `read` bytes hold the whole descriptor (wTotalLength of them), every descriptor
 * in it is at least 2 bytes long and ends inside it, and its first interface with alternate
 * setting 0 is followed by as many endpoint descriptors as it declares; else 0. */
int ConfigDescriptorIsSound(const uint8_t *data, uint32_t read);

#ifdef __cplusplus
}
#endif

#endif
