#!/usr/bin/python3
"""Looks at another process's windows through the accessibility bus, as a screen reader would.

  atspi_window.py PID texts                  prints the name of every showing object, one a line
  atspi_window.py PID controls               prints "ROLE<TAB>NAME<TAB>DESCRIPTION" for every showing control a
                                             person can reach (buttons, boxes, fields, tabs, ...)
  atspi_window.py PID centre NAME [SECONDS]  prints "X Y", the screen point at the middle of the
                                             showing push button or tab called NAME, waiting for it up
                                             to SECONDS (20), for a click there
  atspi_window.py PID fieldcentre LABEL      prints "X Y" at the middle of the showing text field
                                             that follows the label LABEL (a password field has
                                             no name of its own), waiting up to 20 seconds
  atspi_window.py PID press NAME             invokes the first action of the showing object called
                                             NAME (a button's press, a tab's switch), as a screen
                                             reader does, waiting for it up to 20 seconds
  atspi_window.py PID settext NAME TEXT      replaces the text of the showing editable object
                                             called NAME, as a screen reader does

Exits 0 on success, 1 when the application or the button is not found in time.
"""

import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue  # an application that went away while we looked
    return None


def showing(node):
    states = node.get_state_set()
    return states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE)


def walk(node, depth=0):
    """The showing objects under `node`, depth first."""
    if node is None or depth > 40:
        return
    try:
        if depth > 1 and not showing(node):
            return
        yield node
        for i in range(node.get_child_count()):
            yield from walk(node.get_child_at_index(i), depth + 1)
    except gi.repository.GLib.Error:
        return


def texts(pid):
    app = application(pid)
    if app is None:
        return 1
    for node in walk(app):
        name = node.get_name()
        if name:
            print(name)
    return 0


CONTROL_ROLES = {
    Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON, Atspi.Role.CHECK_BOX, Atspi.Role.RADIO_BUTTON,
    Atspi.Role.COMBO_BOX, Atspi.Role.TEXT, Atspi.Role.PASSWORD_TEXT, Atspi.Role.ENTRY, Atspi.Role.PAGE_TAB,
    Atspi.Role.SLIDER, Atspi.Role.SPIN_BUTTON, Atspi.Role.SCROLL_BAR, Atspi.Role.PROGRESS_BAR,
    Atspi.Role.LEVEL_BAR, Atspi.Role.MENU_ITEM, Atspi.Role.LIST,
}


def controls(pid):
    app = application(pid)
    if app is None:
        return 1
    for node in walk(app):
        role = node.get_role()
        # What a person can reach: what takes the focus or offers an action, but for the parts
        # of a combo box, which it names.
        states = node.get_state_set()
        reachable = states.contains(Atspi.StateType.FOCUSABLE) or (
            node.get_action_iface() is not None and node.get_n_actions() > 0)
        inside_box = node.get_parent() is not None and node.get_parent().get_role() == Atspi.Role.COMBO_BOX
        if role in CONTROL_ROLES and reachable and not inside_box:
            print(f"{node.get_role_name()}\t{node.get_name() or ''}\t{node.get_description() or ''}")
    return 0


def print_centre(pid, pick, what, seconds):
    """Prints "X Y" at the middle of the first showing object that `pick(nodes)` yields with a
    size, waiting for it up to `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        app = application(pid)
        for node in pick(walk(app) if app is not None else ()):
            box = node.get_extents(Atspi.CoordType.SCREEN)
            if box.width > 0 and box.height > 0:
                print(box.x + box.width // 2, box.y + box.height // 2)
                return 0
        if time.monotonic() > deadline:
            print(f"no showing {what} in process {pid}", file=sys.stderr)
            return 1
        time.sleep(0.2)


def centre(pid, name, seconds):
    def buttons(nodes):
        for node in nodes:
            if node.get_role() in (Atspi.Role.PUSH_BUTTON, Atspi.Role.PAGE_TAB) and node.get_name() == name:
                yield node
    return print_centre(pid, buttons, f"button {name!r}", seconds)


def field_centre(pid, label, seconds):
    """The text field that follows the label `label` (a password field has no name of its own
    on the bus: it is known by the label before it)."""
    fields = (Atspi.Role.TEXT, Atspi.Role.PASSWORD_TEXT, Atspi.Role.ENTRY)

    def after_label(nodes):
        follows = False
        for node in nodes:
            if node.get_role() == Atspi.Role.LABEL:
                follows = node.get_name() == label
            elif node.get_role() in fields and follows:
                yield node
    return print_centre(pid, after_label, f"field after the label {label!r}", seconds)


def find(pid, name, wanted, seconds=20.0):
    """The first showing object called `name` for which `wanted(node)` holds, waiting for it."""
    deadline = time.monotonic() + seconds
    while True:
        app = application(pid)
        for node in walk(app) if app is not None else ():
            try:
                if node.get_name() == name and wanted(node):
                    return node
            except gi.repository.GLib.Error:
                continue
        if time.monotonic() > deadline:
            print(f"no showing object {name!r} in process {pid}", file=sys.stderr)
            return None
        time.sleep(0.2)


def press(pid, name):
    node = find(pid, name, lambda n: n.get_action_iface() is not None and n.get_n_actions() > 0)
    if node is None:
        return 1
    return 0 if node.do_action(0) else 1


def settext(pid, name, text):
    node = find(pid, name, lambda n: n.get_editable_text_iface() is not None)
    if node is None:
        return 1
    return 0 if node.set_text_contents(text) else 1


def main():
    pid = int(sys.argv[1])
    if sys.argv[2] == "fieldcentre":
        return field_centre(pid, sys.argv[3], 20.0)
    if sys.argv[2] == "texts":
        return texts(pid)
    if sys.argv[2] == "controls":
        return controls(pid)
    if sys.argv[2] == "centre":
        return centre(pid, sys.argv[3], float(sys.argv[4]) if len(sys.argv) > 4 else 20.0)
    if sys.argv[2] == "press":
        return press(pid, sys.argv[3])
    if sys.argv[2] == "settext":
        return settext(pid, sys.argv[3], sys.argv[4])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
