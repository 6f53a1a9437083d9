#!/usr/bin/python3
"""Reads and presses the widgets of a running program through the accessibility bus.

Usage: atspi_driver.py APP COMMAND [ARG...]
  names                      every "role|name" of the program's widgets, one per line
  has NAME                   exit 0 when a widget with that name is showing, else 1
  press NAME                 presses the push button with that name (its action)
  text NAME                  prints the text of the widget with that name (label or entry)
  set-text NAME TEXT         replaces the text of the entry with that name
  extents NAME               prints "x y width height" of the widget on the screen
  menu-after PROGRAM [ARG...] runs the program (a click, say) and prints the entries of the popup
                             menu of APP that it opened, one "name|enabled" or "name|disabled" a
                             line (a popup menu is no child of the program's tree: it is caught as
                             it shows)

APP is the program's name on the bus (Qt uses the executable's name). Every command waits up to
ten seconds for the program and the widget to appear. Exit status 2: not found.
"""
import subprocess
import sys
import time

import pyatspi


def find_app(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == name:
            return app
    return None


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    for index in range(node.childCount):
        try:
            child = node.getChildAtIndex(index)
        except Exception:  # a widget that went away while we looked
            continue
        yield from walk(child, depth + 1)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find_widget(app_name, widget_name, role=None):
    app = find_app(app_name)
    if app is None:
        return None
    for node in walk(app):
        if node.name == widget_name and showing(node):
            if role is None or node.getRole() == role:
                return node
    return None


def wait_for(lookup, seconds=10.0):
    deadline = time.monotonic() + seconds
    while True:
        found = lookup()
        if found is not None or time.monotonic() > deadline:
            return found
        time.sleep(0.1)


def menu_after(app_name, command):
    from gi.repository import GLib

    entries = []

    def on_showing(event):
        menu = event.source
        try:
            if (event.detail1 != 1 or menu.getRole() != pyatspi.ROLE_POPUP_MENU
                    or menu.getApplication().name != app_name):
                return
            for index in range(menu.childCount):
                entry = menu.getChildAtIndex(index)
                enabled = entry.getState().contains(pyatspi.STATE_ENABLED)
                entries.append(f"{entry.name}|{'enabled' if enabled else 'disabled'}")
        except Exception:  # a menu that closed while we looked
            return
        pyatspi.Registry.stop()

    def run_command():
        subprocess.run(command, check=False)
        return False

    pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
    # The program learns of the listener over the bus: give it a moment before the menu opens.
    GLib.timeout_add(500, run_command)
    GLib.timeout_add(10000, lambda: pyatspi.Registry.stop())
    pyatspi.Registry.start()
    for entry in entries:
        print(entry)
    return 0 if entries else 2


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    app_name, command, args = argv[1], argv[2], argv[3:]
    if command == "names":
        app = wait_for(lambda: find_app(app_name))
        if app is None:
            return 2
        for node in walk(app):
            if showing(node):
                print(f"{node.getRoleName()}|{node.name}")
        return 0
    if command == "menu-after":
        return menu_after(app_name, args)
    if command == "has":
        return 0 if wait_for(lambda: find_widget(app_name, args[0]), 2.0) else 1
    widget = wait_for(lambda: find_widget(app_name, args[0]))
    if widget is None:
        print(f"not found: {args[0]}", file=sys.stderr)
        return 2
    if command == "press":
        widget.queryAction().doAction(0)
        return 0
    if command == "text":
        try:
            text = widget.queryText()
            print(text.getText(0, text.characterCount))
        except NotImplementedError:
            print(widget.name)
        return 0
    if command == "extents":
        box = widget.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print(f"{box.x} {box.y} {box.width} {box.height}")
        return 0
    if command == "set-text":
        widget.queryEditableText().setTextContents(args[1])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
