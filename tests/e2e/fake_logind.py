#!/usr/bin/python3
"""A logind that accepts every lock request of the session and locks nothing, as logind does on a
desktop without a screen locker, on the bus at DBUS_SYSTEM_BUS_ADDRESS.

With --closing the session's State reads "closing", as while the session ends (log-out), else
"active".

The session's Timestamp (microseconds of the realtime clock at its start) is the fake's own start,
or the number given with --timestamp. With --session ID the session also answers at the path
logind gives the session of that id, as well as at ".../session/auto".

With --screen-saver it also answers org.freedesktop.ScreenSaver on the bus at
DBUS_SESSION_BUS_ADDRESS, and that Lock does lock: the session's LockedHint turns true.

With --sessions FILE it stands for logind with the sessions of that file, a JSON list of
{"id", "uid", "user", "type", "class", "state", "active", "display", "leader", "locked",
"timestamp", "seat"} (all but the id may be left out), or an object {"sessions": [...],
"outside": [pids]} whose processes of "outside" are in no session, as those of a system unit are.
The Manager answers ListSessions, GetSession, GetSessionByPID and GetUserByPID (by the real uid
of /proc/<pid>: that user's first session), GetUser, LockSession and TerminateSession; each
session and user answers its properties at logind's paths. The file is read again whenever it
changes, so a test changes a session by writing the file anew (best by a rename over it). A
terminated session is gone until the file changes.

Every call is written to standard output as one line ("Lock", "LockedHint false",
"ScreenSaver.Lock", "LockSession c2"), so a test can count what the monitor asked."""

import json
import os
import pwd
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

MANAGER_INTERFACE = "org.freedesktop.login1.Manager"
SESSION_INTERFACE = "org.freedesktop.login1.Session"
USER_INTERFACE = "org.freedesktop.login1.User"
PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties"
SCREEN_SAVER = "org.freedesktop.ScreenSaver"


def say(line):
    print(line, flush=True)


def option(name):
    """The value that follows `name` on the command line, or None."""
    arguments = sys.argv[1:]
    if name in arguments[:-1]:
        return arguments[arguments.index(name) + 1]
    return None


def session_path(session_id):
    """logind's object path of a session: the id with each byte other than an ASCII letter or
    digit, and a digit at the start, written as "_" and two hex digits."""
    label = ""
    for index, byte in enumerate(session_id.encode()):
        char = chr(byte)
        keep = char.isascii() and char.isalnum() and not (index == 0 and char.isdigit())
        label += char if keep else "_%02x" % byte
    return "/org/freedesktop/login1/session/" + (label or "_")


def user_path(uid):
    return "/org/freedesktop/login1/user/_%d" % uid


def logind_error(name, text):
    return dbus.exceptions.DBusException(text, name="org.freedesktop.login1." + name)


def real_uid(pid):
    """The real uid of the process, or None when it is gone."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("Uid:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return None


class SessionTable:
    """The sessions of the file, read again whenever the file changes."""

    def __init__(self, path):
        self.path = path
        self.seen = None
        self.sessions = []
        self.outside = set()

    def current(self):
        try:
            info = os.stat(self.path)
            seen = (info.st_ino, info.st_mtime_ns, info.st_size)
        except OSError:
            seen = None
        if seen != self.seen:
            self.seen = seen
            self.load()
        return self.sessions

    def load(self):
        try:
            with open(self.path) as file:
                data = json.load(file)
        except (OSError, ValueError):
            data = []
        if isinstance(data, dict):
            self.outside = set(data.get("outside", []))
            data = data.get("sessions", [])
        else:
            self.outside = set()
        self.sessions = [self.complete(entry) for entry in data]

    @staticmethod
    def complete(entry):
        uid = int(entry.get("uid", 0))
        try:
            name = pwd.getpwuid(uid).pw_name
        except KeyError:
            name = "user%d" % uid
        made = {"uid": uid, "user": name, "type": "x11", "class": "user", "state": "active",
                "active": True, "display": "", "leader": 0, "locked": False, "timestamp": 0,
                "seat": "seat0"}
        made.update(entry)
        return made

    def by_id(self, session_id):
        for entry in self.current():
            if entry["id"] == session_id:
                return entry
        raise logind_error("NoSuchSession", "no session " + session_id)

    def of_uid(self, uid):
        return [entry for entry in self.current() if entry["uid"] == uid]

    def uid_of_process(self, pid, error, text):
        """The uid of a process that is in a session here, else the error."""
        self.current()
        uid = real_uid(pid)
        if uid is None or pid in self.outside or not self.of_uid(uid):
            raise logind_error(error, text % pid)
        return uid

    def remove(self, session_id):
        self.sessions = [entry for entry in self.sessions if entry["id"] != session_id]


def session_properties(entry):
    return dbus.Dictionary({
        "Id": dbus.String(entry["id"]),
        "User": dbus.Struct((dbus.UInt32(entry["uid"]), dbus.ObjectPath(user_path(entry["uid"]))),
                            signature="uo"),
        "Name": dbus.String(entry["user"]),
        "Timestamp": dbus.UInt64(entry["timestamp"]),
        "Seat": dbus.Struct((dbus.String(entry["seat"]),
                             dbus.ObjectPath("/org/freedesktop/login1/seat/" + entry["seat"]
                                             if entry["seat"] else "/")), signature="so"),
        "Display": dbus.String(entry["display"]),
        "Remote": dbus.Boolean(False),
        "Leader": dbus.UInt32(entry["leader"]),
        "Type": dbus.String(entry["type"]),
        "Class": dbus.String(entry["class"]),
        "Active": dbus.Boolean(entry["active"]),
        "State": dbus.String(entry["state"]),
        "LockedHint": dbus.Boolean(entry["locked"]),
    }, signature="sv")


class Manager(dbus.service.Object):
    def __init__(self, bus, table):
        super().__init__(bus, "/org/freedesktop/login1")
        self.table = table

    @dbus.service.method(MANAGER_INTERFACE, in_signature="", out_signature="a(susso)")
    def ListSessions(self):
        say("ListSessions")
        return dbus.Array([dbus.Struct((entry["id"], dbus.UInt32(entry["uid"]), entry["user"],
                                        entry["seat"], dbus.ObjectPath(session_path(entry["id"]))))
                           for entry in self.table.current()], signature="(susso)")

    @dbus.service.method(MANAGER_INTERFACE, in_signature="s", out_signature="o")
    def GetSession(self, session_id):
        say("GetSession " + session_id)
        return dbus.ObjectPath(session_path(self.table.by_id(session_id)["id"]))

    @dbus.service.method(MANAGER_INTERFACE, in_signature="u", out_signature="o",
                         sender_keyword="sender", connection_keyword="connection")
    def GetSessionByPID(self, pid, sender, connection):
        pid = int(pid) or caller_pid(connection, sender)
        say("GetSessionByPID %d" % pid)
        uid = self.table.uid_of_process(pid, "NoSessionForPID", "PID %d is not in a session")
        return dbus.ObjectPath(session_path(self.table.of_uid(uid)[0]["id"]))

    @dbus.service.method(MANAGER_INTERFACE, in_signature="u", out_signature="o",
                         sender_keyword="sender", connection_keyword="connection")
    def GetUserByPID(self, pid, sender, connection):
        pid = int(pid) or caller_pid(connection, sender)
        say("GetUserByPID %d" % pid)
        uid = self.table.uid_of_process(pid, "NoUserForPID", "PID %d does not belong to a user")
        return dbus.ObjectPath(user_path(uid))

    @dbus.service.method(MANAGER_INTERFACE, in_signature="u", out_signature="o")
    def GetUser(self, uid):
        say("GetUser %d" % uid)
        if not self.table.of_uid(int(uid)):
            raise logind_error("NoSuchUser", "no user %d" % uid)
        return dbus.ObjectPath(user_path(int(uid)))

    @dbus.service.method(MANAGER_INTERFACE, in_signature="s", out_signature="")
    def LockSession(self, session_id):
        say("LockSession " + session_id)
        self.table.by_id(session_id)

    @dbus.service.method(MANAGER_INTERFACE, in_signature="s", out_signature="")
    def TerminateSession(self, session_id):
        say("TerminateSession " + session_id)
        self.table.by_id(session_id)
        self.table.remove(session_id)


def one_property(properties, name):
    if name not in properties:
        raise dbus.exceptions.DBusException(
            "no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
    return properties[name]


def caller_pid(connection, sender):
    bus = connection.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    return int(bus.GetConnectionUnixProcessID(sender, dbus_interface="org.freedesktop.DBus"))


class SessionObjects(dbus.service.FallbackObject):
    """Every session of the table at its path below /org/freedesktop/login1/session."""

    def __init__(self, bus, table):
        super().__init__(bus, "/org/freedesktop/login1/session")
        self.table = table

    def entry(self, path):
        for entry in self.table.current():
            if session_path(entry["id"]) == "/org/freedesktop/login1/session" + path:
                return entry
        raise dbus.exceptions.DBusException(
            "no such object", name="org.freedesktop.DBus.Error.UnknownObject")

    @dbus.service.method(PROPERTIES_INTERFACE, in_signature="ss", out_signature="v",
                         rel_path_keyword="path")
    def Get(self, interface, name, path):
        return one_property(self.GetAll(interface, path), name)

    @dbus.service.method(PROPERTIES_INTERFACE, in_signature="s", out_signature="a{sv}",
                         rel_path_keyword="path")
    def GetAll(self, interface, path):
        entry = self.entry(path)
        if interface != SESSION_INTERFACE:
            raise dbus.exceptions.DBusException(
                "no such interface", name="org.freedesktop.DBus.Error.UnknownInterface")
        return session_properties(entry)


class UserObjects(dbus.service.FallbackObject):
    """Every user with a session of the table at /org/freedesktop/login1/user/_<uid>."""

    def __init__(self, bus, table):
        super().__init__(bus, "/org/freedesktop/login1/user")
        self.table = table

    @dbus.service.method(PROPERTIES_INTERFACE, in_signature="ss", out_signature="v",
                         rel_path_keyword="path")
    def Get(self, interface, name, path):
        return one_property(self.GetAll(interface, path), name)

    @dbus.service.method(PROPERTIES_INTERFACE, in_signature="s", out_signature="a{sv}",
                         rel_path_keyword="path")
    def GetAll(self, interface, path):
        sessions = []
        if path.startswith("/_") and path[2:].isdigit():
            sessions = self.table.of_uid(int(path[2:]))
        if not sessions or interface != USER_INTERFACE:
            raise dbus.exceptions.DBusException(
                "no such object", name="org.freedesktop.DBus.Error.UnknownObject")
        # The user's graphical session, as logind takes it: here the first one.
        graphical = [entry for entry in sessions if entry["type"] in ("x11", "wayland", "mir")]
        display = (graphical[0]["id"], session_path(graphical[0]["id"])) if graphical else ("", "/")
        return dbus.Dictionary({
            "UID": dbus.UInt32(sessions[0]["uid"]),
            "Name": dbus.String(sessions[0]["user"]),
            "Display": dbus.Struct((dbus.String(display[0]), dbus.ObjectPath(display[1])),
                                   signature="so"),
            "State": dbus.String("active" if any(entry["active"] for entry in sessions)
                                 else "online"),
            "Sessions": dbus.Array([dbus.Struct((entry["id"],
                                                 dbus.ObjectPath(session_path(entry["id"]))))
                                    for entry in sessions], signature="(so)"),
        }, signature="sv")


class Session(dbus.service.Object):
    SUPPORTS_MULTIPLE_OBJECT_PATHS = True

    def __init__(self, bus, state, timestamp):
        super().__init__(bus, "/org/freedesktop/login1/session/auto")
        self.locked = False
        self.state = state
        self.timestamp = timestamp

    @dbus.service.method(SESSION_INTERFACE, in_signature="", out_signature="")
    def Lock(self):
        say("Lock")

    @dbus.service.method(PROPERTIES_INTERFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SESSION_INTERFACE and name == "State":
            say("State " + self.state)
            return dbus.String(self.state)
        if interface == SESSION_INTERFACE and name == "Timestamp":
            say("Timestamp %d" % self.timestamp)
            return dbus.UInt64(self.timestamp)
        if interface != SESSION_INTERFACE or name != "LockedHint":
            raise dbus.exceptions.DBusException(
                "no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        say("LockedHint " + ("true" if self.locked else "false"))
        return dbus.Boolean(self.locked)


class ScreenSaver(dbus.service.Object):
    def __init__(self, bus, path, session):
        super().__init__(bus, path)
        self.session = session

    @dbus.service.method(SCREEN_SAVER, in_signature="", out_signature="")
    def Lock(self):
        say("ScreenSaver.Lock")
        self.session.locked = True


def main():
    DBusGMainLoop(set_as_default=True)
    system = dbus.SystemBus()
    timestamp = option("--timestamp")
    session = Session(system, "closing" if "--closing" in sys.argv[1:] else "active",
                      int(timestamp) if timestamp is not None else time.time_ns() // 1000)
    if option("--session") is not None:
        session.add_to_connection(system, session_path(option("--session")))
    if option("--sessions") is not None:
        table = SessionTable(option("--sessions"))
        manager = Manager(system, table)
        sessions = SessionObjects(system, table)
        users = UserObjects(system, table)
    names = [dbus.service.BusName("org.freedesktop.login1", system)]
    if "--screen-saver" in sys.argv[1:]:
        user = dbus.SessionBus()
        names.append(dbus.service.BusName(SCREEN_SAVER, user))
        saver = ScreenSaver(user, "/org/freedesktop/ScreenSaver", session)
    say("ready")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
