// Resource and control identifiers of the test program (shared by its .rc and its code).
#pragma once

#define IDD_ABOUTBOX 100
#define IDD_UVOTEST_DIALOG 102
#define IDD_TEST_DIALOG 129
#define IDD_IMAGE_GRAB_DIALOG 130
#define IDR_MAINFRAME 128
#define IDR_UVOTEST_REGISTRY 140

#define IDP_OLE_INIT_FAILED 100
#define IDS_ABOUTBOX 101
#define IDM_ABOUTBOX 0x0010

// Main dialog
#define IDC_TEST 1000
#define IDC_IMAGE_GRAB 1001
#define IDC_SERVICE 1002

// Test dialog: label and result of each line
#define IDC_USB_LABEL 1001
#define IDC_USB_RESULT 1002
#define IDC_FIRMWARE_LABEL 1003
#define IDC_FIRMWARE_RESULT 1004
#define IDC_BOARD_LABEL 1005
#define IDC_BOARD_RESULT 1006
#define IDC_POWER_LABEL 1007
#define IDC_POWER_RESULT 1008
#define IDC_SENSOR_LABEL 1009
#define IDC_SENSOR_RESULT 1010

// Image Grab dialog
#define IDC_NO_XRAY_GRAB 1015
#define IDC_EQUALIZE 1022
#define IDC_LOGARITHMIC 1023
#define IDC_DESPECKLE 1024
#define IDC_CYCLE_TEST 1028
#define IDC_CYCLE_INTERVAL 1031
