// Resource identifiers of the transfer's progress dialog.
#pragma once

#define IDD_TRANSFER 220
#define IDC_TRANSFER_PROGRESS 226
#define IDC_RETRY 230
#define IDT_TRANSFER 124
