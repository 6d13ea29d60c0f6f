// Resource and control identifiers of the control panel dialog.
#pragma once

#define IDD_CONTROL_PANEL 209
#define IDC_PANEL_TABS 213
#define IDC_PANEL_OK 214
#define IDC_LANGUAGE 216
#define IDC_RESOLUTION 217
#define IDC_INTEGRATION_TIME 218
#define IDC_IMAGE_TYPE 219
#define IDC_NO_CONNECT_MESSAGES 228
#define IDC_SHOW_EXPOSURE 229
#define IDC_PANEL_TEST 232
#define IDC_UPDATE 233
#define IDC_IDLE_ON 234
#define IDC_IDLE_OFF 235
#define IDC_NO_XRAY 237
#define IDT_PANEL 123
