#include "zqstart/service-shell/messages/coded_messages.h"

uint16_t MessageStatusFromCode(uint16_t code) {
  return static_cast<uint16_t>((code & 0xF) + 10 * ((code >> 4) & 0xF) +
                               100 * ((code >> 8) & 0xF));
}

namespace {

// Copies from text up to the next '@' or the end onto out[*length...], bounded by size;
// returns the position of the '@' or the terminator that stopped it.
const char *CopyPiece(const char *text, char *out, size_t size, size_t *length) {
  while (*text != '\0' && *text != '@') {
    if (*length + 1 < size) out[(*length)++] = *text;
    ++text;
  }
  out[*length] = '\0';
  return text;
}

const char *SkipSeparator(const char *text) { return *text == '@' ? text + 1 : text; }

}  // namespace

void SplitMessageText(const char *text, char *upper, size_t upperSize, char *lower,
                      size_t lowerSize) {
  size_t upperLength = 0, lowerLength = 0;
  if (upperSize > 0) upper[0] = '\0';
  if (lowerSize > 0) lower[0] = '\0';
  if (upperSize == 0 || lowerSize == 0) return;
  text = CopyPiece(text, upper, upperSize, &upperLength);
  text = CopyPiece(SkipSeparator(text), upper, upperSize, &upperLength);
  CopyPiece(SkipSeparator(text), lower, lowerSize, &lowerLength);
}

bool MessageDialogAllowed(int16_t errorEnable, uint16_t checkConnect, uint16_t code) {
  if ((errorEnable & 1) == 0) return false;
  bool aboutConnection = code == MSG_DEVICE_NOT_FOUND || code == MSG_SENSOR_NOT_READY;
  return checkConnect != 0 || !aboutConnection;
}
