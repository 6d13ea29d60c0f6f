// Resource and command identifiers of the download utility.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_WEBGET_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_URL 1000
#define IDC_STATUS 1002
#define IDM_ABOUTBOX 0x0010
#define IDT_START_DOWNLOAD 105
