// The device probe's run, after its program entry has chosen the device backend.
#pragma once

int RunDeviceProbe(int argc, char** argv);
