// zqstart-drv.exe's device backend: the service's device access over the USB bulk driver in
// the kernel harness, with the simulated sensor (scripted as for zqstart-sim.exe) on the bus.
#pragma once

// Puts it behind Platform(); the program entry calls it once, first. ZQ_SIM_SCRIPT and
// ZQ_SIM_LOG as for the simulated sensor; ZQ_DRV_LOG receives the bus's requests and every
// fault the harness finds in the driver.
void UseDriverOverSimulatedSensor();
