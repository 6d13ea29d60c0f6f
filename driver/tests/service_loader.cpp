// Loads a kernel driver as a service, as the system does for a device's function driver:
// creates the service for the .sys given, starts it (its DriverEntry runs), reads its state,
// stops and deletes it. Prints one line per step; exit code 0 when the driver ran.
#include <windows.h>

#include <cstdio>

static int Fail(const char* step) {
  std::printf("%s failed: %lu\n", step, GetLastError());
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: service-loader NAME PATH-OF-SYS\n");
    return 2;
  }
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return Fail("OpenSCManager");
  SC_HANDLE service = CreateServiceA(manager, argv[1], argv[1], SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, argv[2], nullptr, nullptr, nullptr,
                                     nullptr, nullptr);
  if (!service) return Fail("CreateService");
  int result = 0;
  if (!StartServiceA(service, 0, nullptr)) {
    result = Fail("StartService");
  } else {
    SERVICE_STATUS status = {};
    QueryServiceStatus(service, &status);
    std::printf("started: state %lu\n", status.dwCurrentState);
    if (status.dwCurrentState != SERVICE_RUNNING) result = 1;
    if (ControlService(service, SERVICE_CONTROL_STOP, &status)) std::printf("stopped: state %lu\n", status.dwCurrentState);
  }
  DeleteService(service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}
