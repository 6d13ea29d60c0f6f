// Resource identifiers of the message dialogs (shared by coded_messages.rc and the code).
#pragma once

#define IDD_MESSAGE_WARNING 222
#define IDD_MESSAGE_ERROR 223
#define IDC_MESSAGE_UPPER 227
#define IDC_MESSAGE_LOWER 229
#define IDB_MESSAGE_ERROR 230
#define IDB_MESSAGE_WARNING 231
