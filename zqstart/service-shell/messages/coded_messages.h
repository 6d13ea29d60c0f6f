// Coded messages: errors and warnings told to the user by a numbered code whose text
// comes from the language library. The pure rules live here; the dialogs are Windows-only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/service-codes/service_codes.h"

enum : size_t {
  MESSAGE_TEXT_SIZE = 252,     // MessageUpperText, MessageLowerText
  MESSAGE_LIBRARY_SIZE = 250,  // a message as read from the library
};

// The code's three low hexadecimal digits read as a decimal number (0x103 gives 103).
uint16_t MessageStatusFromCode(uint16_t code);

// Splits a library text at '@': the first two pieces, joined, form the upper line, the
// third the lower line; anything after a third '@' is dropped. Both outputs are bounded
// by their sizes and always terminated.
void SplitMessageText(const char *text, char *upper, size_t upperSize, char *lower,
                      size_t lowerSize);

// Whether a message gets a dialog: bit 0 of ErrorEnable, and for the two messages about
// a missing or unready sensor also CheckConnect.
bool MessageDialogAllowed(int16_t errorEnable, uint16_t checkConnect, uint16_t code);
