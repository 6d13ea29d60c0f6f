// Coded messages in the service (Windows): the message state and ShowMessage with its
// dialogs.
#pragma once

#include <cstdint>

#include "zqstart/service-shell/messages/coded_messages.h"

// Thread rule: written by ShowMessage on whichever thread reports (unguarded, last writer
// wins); read by the message dialogs and the automation class.
namespace message_state {
// Process-wide message state (all zero or empty at start).
extern uint16_t Status;
extern char MessageUpperText[MESSAGE_TEXT_SIZE];
extern char MessageLowerText[MESSAGE_TEXT_SIZE];
extern uint8_t MessageDialogKind;  // 0 dialog 222, 1 dialog 223, 2 none
}  // namespace message_state

// Records the code in Status, keeps its text as two lines and, when the settings allow,
// shows it in a dialog on a thread of its own. Callable from any thread; never waits.
void ShowMessage(uint16_t kind, uint16_t code);

// Trace hook of the firmware download; the texts go nowhere.
void TraceText(const char *text);
