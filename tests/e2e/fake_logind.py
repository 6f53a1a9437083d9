#!/usr/bin/python3
"""A logind that accepts every lock request of the session and locks nothing, as logind does on a
desktop without a screen locker, on the bus at DBUS_SYSTEM_BUS_ADDRESS.

With --closing the session's State reads "closing", as while the session ends (log-out), else
"active".

With --screen-saver it also answers org.freedesktop.ScreenSaver on the bus at
DBUS_SESSION_BUS_ADDRESS, and that Lock does lock: the session's LockedHint turns true.

Every call is written to standard output as one line ("Lock", "LockedHint false",
"ScreenSaver.Lock"), so a test can count what the monitor asked."""

import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SESSION_INTERFACE = "org.freedesktop.login1.Session"
PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties"
SCREEN_SAVER = "org.freedesktop.ScreenSaver"


def say(line):
    print(line, flush=True)


class Session(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, "/org/freedesktop/login1/session/auto")
        self.locked = False
        self.state = state

    @dbus.service.method(SESSION_INTERFACE, in_signature="", out_signature="")
    def Lock(self):
        say("Lock")

    @dbus.service.method(PROPERTIES_INTERFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SESSION_INTERFACE and name == "State":
            say("State " + self.state)
            return dbus.String(self.state)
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
    session = Session(system, "closing" if "--closing" in sys.argv[1:] else "active")
    names = [dbus.service.BusName("org.freedesktop.login1", system)]
    if "--screen-saver" in sys.argv[1:]:
        user = dbus.SessionBus()
        names.append(dbus.service.BusName(SCREEN_SAVER, user))
        saver = ScreenSaver(user, "/org/freedesktop/ScreenSaver", session)
    say("ready")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
