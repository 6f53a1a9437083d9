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

Every call is written to standard output as one line ("Lock", "LockedHint false",
"ScreenSaver.Lock"), so a test can count what the monitor asked."""

import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SESSION_INTERFACE = "org.freedesktop.login1.Session"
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
    names = [dbus.service.BusName("org.freedesktop.login1", system)]
    if "--screen-saver" in sys.argv[1:]:
        user = dbus.SessionBus()
        names.append(dbus.service.BusName(SCREEN_SAVER, user))
        saver = ScreenSaver(user, "/org/freedesktop/ScreenSaver", session)
    say("ready")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
