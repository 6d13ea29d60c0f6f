#include "driver/config_descriptor_check.h"

enum {
  CONFIGURATION_TYPE = 2,
  INTERFACE_TYPE = 4,
  ENDPOINT_TYPE = 5,
  CONFIGURATION_SIZE = 9,
  INTERFACE_SIZE = 9,
  ENDPOINT_SIZE = 7
};

uint32_t ConfigDescriptorTotalLength(const uint8_t *data, uint32_t read) {
  if (data == 0 || read < 4) return 0;
  return (uint32_t)data[2] | ((uint32_t)data[3] << 8);
}

/* Counts the endpoint descriptors between the interface at `at` and the next interface. */
static uint32_t EndpointsAfter(const uint8_t *data, uint32_t total, uint32_t at) {
  uint32_t count = 0;
  for (at += data[at]; at < total; at += data[at]) {
    if (data[at + 1] == INTERFACE_TYPE) break;
    if (data[at + 1] == ENDPOINT_TYPE && data[at] >= ENDPOINT_SIZE) ++count;
  }
  return count;
}

int ConfigDescriptorIsSound(const uint8_t *data, uint32_t read) {
  uint32_t total = ConfigDescriptorTotalLength(data, read);
  uint32_t at;
  if (read < CONFIGURATION_SIZE || data[0] < CONFIGURATION_SIZE || data[1] != CONFIGURATION_TYPE) return 0;
  if (total < CONFIGURATION_SIZE || total > read) return 0;
  for (at = 0; at < total; at += data[at]) {
    if (total - at < 2 || data[at] < 2 || data[at] > total - at) return 0;
  }
  for (at = data[0]; at < total; at += data[at]) {
    if (data[at + 1] == INTERFACE_TYPE && data[at] >= INTERFACE_SIZE && data[at + 3] == 0) {
      return EndpointsAfter(data, total, at) >= data[at + 4];
    }
  }
  return 0;
}
