#!/usr/bin/python3
# Answers the desktop portal's "Remote desktop" consent dialog through the accessibility bus,
# as a person would: "allow" ticks "Allow remote interaction" and presses "Share"; "deny"
# presses "Cancel". Waits for the dialog (up to the seconds given, default 30); prints "done",
# or "no dialog" and exits 1.
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find(node, predicate, depth=0):
    if node is None or depth > 30:
        return None
    try:
        if predicate(node):
            return node
        for i in range(node.get_child_count()):
            found = find(node.get_child_at_index(i), predicate, depth + 1)
            if found is not None:
                return found
    except gi.repository.GLib.Error:
        return None
    return None


# GNOME 43 says "Allow remote interaction", GNOME 48 "Allow Remote Interaction", where the row
# of the list is a check box too: the one to press is the one with an action.
def named(role, name):
    def predicate(node):
        return (node.get_role_name() == role and (node.get_name() or "").strip().lower() == name.lower()
                and node.get_n_actions() > 0)

    return predicate


# GTK 4 names a button by its mnemonic and its label: "_Share Share".
def button(label):
    def predicate(node):
        words = (node.get_name() or "").split()
        return node.get_role_name() in ("push button", "button") and label in words

    return predicate


def press(node):
    if node.get_n_actions() == 0:
        return False
    return node.do_action(0)


def main():
    answer = sys.argv[1]
    limit = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is None:
                continue
            box = find(app, named("check box", "Allow remote interaction"))
            if box is None:
                continue
            if answer == "allow":
                if not box.get_state_set().contains(Atspi.StateType.CHECKED):
                    press(box)
                share = find(app, button("Share"))
                # Share stays insensitive until the box is ticked.
                while share is not None and not share.get_state_set().contains(Atspi.StateType.SENSITIVE):
                    if time.monotonic() > deadline:
                        break
                    time.sleep(0.02)
                if share is not None and press(share):
                    print("done", flush=True)
                    return 0
            else:
                cancel = find(app, button("Cancel"))
                if cancel is not None and press(cancel):
                    print("done", flush=True)
                    return 0
        time.sleep(0.05)
    print("no dialog", flush=True)
    return 1


sys.exit(main())
