// The real device path: SetupAPI discovery and the driver's handles behind the device seam.
#pragma once

// Puts the Win32 backend behind Platform(). The program entry calls it once, first.
void UseWin32DevicePlatform();
