// Binds the command channel to the service: runs the command that a client wrote into the
// shared block CommandBlockView through the service's own automation object
// ServiceObject. Main thread, from the tray window's ID_SERVICE_COMMAND (its
// TrayCommandHooks().runServiceCommand).
#ifndef ZQ_COMMAND_CHANNEL_AUTOMATION_H
#define ZQ_COMMAND_CHANNEL_AUTOMATION_H

// Nothing is run, and Command keeps its value, while either of the two is missing.
void RunServiceCommandOfBlock();

#endif
