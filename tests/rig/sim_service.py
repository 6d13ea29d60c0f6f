"""The sensor service with the simulated sensor under a WineRig: installed with what its
bring-up needs, started, waited for until the sensor stands ready, quit. One script file and
one request log for every test, so a test that appends `expose` or reads the log does not
need to know which rig wrote them."""
import os

SERVICE = os.environ.get("ZQ_SERVICE_PROGRAM", "zqstart-sim.exe")
SIM_SCRIPT = r"C:\zqtest\sim-script.txt"
SIM_LOG = r"C:\zqtest\sim.log"
SIM_ENV = {"ZQ_SIM_SCRIPT": SIM_SCRIPT, "ZQ_SIM_LOG": SIM_LOG}
CONFIG_FOLDER = r"C:\Program Files\Morvek\kvlcfg"
SETTINGS_KEY = r"HKCU\Software\Morvek\KelvaneSensor"
TRAY = "ywnstart"
ID_SERVICE_QUIT = 105
# The resolution ('E') is the last request of the bring-up: once the sensor saw it, it
# stands ready in stand-by for an exposure.
READY_REQUEST = " write 16 0045"


def write_script(rig, lines, mode="w"):
    """Writes (or with mode "a" appends) lines to the simulated sensor's script."""
    with open(rig.host_path(SIM_SCRIPT), mode) as script:
        script.writelines(line + "\n" for line in lines)


def add_to_script(rig, *lines):
    """Appends lines to the script; the sensor picks them up while the service runs."""
    write_script(rig, lines, mode="a")


def sim_log(rig):
    """The requests the simulated sensor saw, one line each; empty before the first."""
    try:
        return rig.read_file(SIM_LOG).splitlines()
    except (FileNotFoundError, OSError):
        return []


def clear_sim_log(rig):
    open(rig.host_path(SIM_LOG), "w").close()


def sensor_ready(rig, since=0):
    """The sensor was configured for stand-by after the first `since` lines of the log."""
    return any(READY_REQUEST in line for line in sim_log(rig)[since:])


def wait_sensor_ready(rig, timeout=60, since=0):
    rig.wait_for(lambda: sensor_ready(rig, since), timeout=timeout, what="the sensor ready in stand-by")


def install(rig, program=SERVICE, script=(), language=True):
    """The service program in the work folder, the firmware the simulated loader takes (and
    the English language library, without which the bring-up reports a language error) in
    the default configuration folder, and the sensor's script."""
    rig.install(program)
    rig.install("zqusbfw.bin", *(["lang/kvlengls.dll"] if language else []), dest=CONFIG_FOLDER)
    write_script(rig, script)


def start(rig, program=SERVICE, timeout=60, **start_options):
    """Starts the service with the sensor's script and log and waits for its tray window;
    returns the RigProcess."""
    env = dict(SIM_ENV, **start_options.pop("env", {}))
    service = rig.start(program, env=env, **start_options)
    rig.wait_window(cls=TRAY, pid=service.pid, timeout=timeout)
    return service


def start_ready(rig, program=SERVICE, timeout=90, **start_options):
    """Starts the service and waits until the sensor stands ready; returns the RigProcess."""
    since = len(sim_log(rig))
    service = start(rig, program, **start_options)
    wait_sensor_ready(rig, timeout=timeout, since=since)
    return service


def quit(rig, service, command=ID_SERVICE_QUIT, timeout=30):
    """The quit command to the tray window; the service must end by itself with code 0."""
    rig.send_command(command, cls=TRAY, timeout=timeout)
    code = service.wait(timeout=timeout)
    assert code == 0, f"the service ended with {code:#x}"
