// The simulated sensor behind the device seam of zqstart-sim.exe.
#pragma once

// Puts the simulated sensor behind Platform(), logged to ZQ_SIM_LOG and scripted by the file
// ZQ_SIM_SCRIPT (README.md). The program entry calls it once, first.
void UseSimulatedSensor();
