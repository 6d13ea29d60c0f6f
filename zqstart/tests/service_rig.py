"""What the service's Wine tests share: the registration they expect, and starting,
driving and stopping the service under a WineRig."""
import re

from sim_service import CONFIG_FOLDER, ID_SERVICE_QUIT, SETTINGS_KEY, TRAY  # noqa: F401
from sim_service import quit as quit_service  # noqa: F401
from winerig import _reg_data

CLSID = "{7C96D0ED-D1ED-11D4-B72B-00105AD7A847}"
APPID = "{7C96D0E1-D1ED-11D4-B72B-00105AD7A847}"
LIBID = "{7C96D0E0-D1ED-11D4-B72B-00105AD7A847}"
IID = "{7C96D0EC-D1ED-11D4-B72B-00105AD7A847}"
DIID = "{7C96D0EE-D1ED-11D4-B72B-00105AD7A847}"
HKCR = "HKCR"
ID_SERVICE_QUIT_ALT = 0x1234


def expected_registration(server_path):
    """Every key and value that registration writes, as {key: {value name: data}}."""
    local_server = f'"{server_path}"' if " " in server_path else server_path
    clsid = rf"{HKCR}\CLSID\{CLSID}"
    return {
        rf"{HKCR}\AppID\{APPID}": {"": "zqstart"},
        rf"{HKCR}\AppID\zqstart.EXE": {"AppID": APPID},
        rf"{HKCR}\Zqstart.zqusb.1": {"": "zqusb Class"},
        rf"{HKCR}\Zqstart.zqusb.1\CLSID": {"": CLSID},
        rf"{HKCR}\Zqstart.zqusb": {"": "zqusb Class"},
        rf"{HKCR}\Zqstart.zqusb\CLSID": {"": CLSID},
        rf"{HKCR}\Zqstart.zqusb\CurVer": {"": "Zqstart.zqusb.1"},
        clsid: {"": "zqusb Class", "AppID": APPID},
        clsid + r"\ProgID": {"": "Zqstart.zqusb.1"},
        clsid + r"\VersionIndependentProgID": {"": "Zqstart.zqusb"},
        clsid + r"\Programmable": {},
        clsid + r"\LocalServer32": {"": local_server},
        clsid + r"\TypeLib": {"": LIBID},
        rf"{HKCR}\TypeLib\{LIBID}\1.0": {"": "zqstart 1.0 Type Library"},
        rf"{HKCR}\TypeLib\{LIBID}\1.0\0\win32": {"": server_path},
        rf"{HKCR}\TypeLib\{LIBID}\1.0\409\win32": {"": server_path},
        rf"{HKCR}\Interface\{IID}": {"": "Izqusb"},
        rf"{HKCR}\Interface\{IID}\TypeLib": {"": LIBID},
        rf"{HKCR}\Interface\{DIID}": {"": "_IzqusbEvents"},
    }


# The keys below which registration writes; each is read whole with one query.
REGISTRATION_ROOTS = [rf"{HKCR}\AppID\{APPID}", rf"{HKCR}\AppID\zqstart.EXE",
                      rf"{HKCR}\Zqstart.zqusb.1", rf"{HKCR}\Zqstart.zqusb",
                      rf"{HKCR}\CLSID\{CLSID}", rf"{HKCR}\TypeLib\{LIBID}",
                      rf"{HKCR}\Interface\{IID}", rf"{HKCR}\Interface\{DIID}"]


def reg_tree(rig, key):
    """Every key below `key` (itself included) with its values: {key: {name: (type, data)}};
    empty when the key is missing. Keys are written with HKCR for HKEY_CLASSES_ROOT."""
    status, out, _ = rig.wine("reg", "query", key, "/s", what="reg-query-tree")
    tree, current = {}, None
    if status != 0:
        return tree
    for line in out.splitlines():
        line = line.rstrip("\r")
        if line.startswith("HKEY_"):
            current = line.replace("HKEY_CLASSES_ROOT", HKCR, 1)
            tree[current] = {}
            continue
        m = re.match(r"^    (.*?)    (REG_[A-Z_]+)(?:    (.*))?$", line)
        if m and current:
            name = "" if m.group(1) == "(Default)" else m.group(1)
            tree[current][name] = _reg_data(m.group(2), m.group(3) or "")
    return tree


def registry_now(rig):
    found = {}
    for root in REGISTRATION_ROOTS:
        found.update(reg_tree(rig, root))
    return found


def registration_differences(rig, server_path):
    """What differs from the expected registration: a list of readable lines."""
    found = registry_now(rig)
    problems = []
    for key, values in expected_registration(server_path).items():
        if key not in found:
            problems.append(f"missing key {key}")
            continue
        for name, data in values.items():
            if found[key].get(name) != ("REG_SZ", data):
                problems.append(f"{key} [{name or 'default'}] is {found[key].get(name)}, "
                                f"not {data!r}")
    return problems


def registered_keys_left(rig):
    """Keys of the registration that still exist (the shared roots AppID and CLSID aside)."""
    return sorted(registry_now(rig))


def install_service(rig):
    """The service and the automation client in the work folder, and the English language
    library in the default configuration folder (without it the bring-up reports a
    language error in a box)."""
    rig.install("zqstart.exe", "automation-client.exe")
    rig.install("lang/kvlengls.dll", dest=CONFIG_FOLDER)


def start_service(rig, *args):
    """Starts zqstart.exe and waits for its tray window; returns the RigProcess."""
    service = rig.start("zqstart.exe", *args)
    window = rig.wait_window(cls=TRAY, timeout=20)
    assert window["pid"] == service.pid, (window, service.pid)
    return service


def client(rig, *args, timeout=90):
    """Runs the automation client; returns (exit status, output lines)."""
    status, out, err = rig.wine(rf"{rig.work_win}\automation-client.exe", *args,
                                timeout=timeout, what="automation-client")
    return status, [line.rstrip("\r") for line in out.splitlines()]


def client_checks(rig, *args):
    """Runs a checking command of the client and fails with every FAIL line it printed."""
    status, lines = client(rig, *args)
    failed = [line for line in lines if not line.startswith("ok ")]
    assert status == 0 and not failed, f"automation-client {' '.join(args)}: {failed or lines}"
    return lines


def shown_properties(rig, prog_id="Zqstart.zqusb"):
    """The properties as `automation-client show` prints them: {name: int or str}."""
    status, lines = client(rig, "show", prog_id)
    assert status == 0, lines
    props = {}
    for line in lines:
        m = re.match(r'^\s+(\w+)\s+(?:"(.*)"|(-?\d+))$', line)
        if m:
            props[m.group(1)] = m.group(2) if m.group(2) is not None else int(m.group(3))
    return props
