#!/usr/bin/python3
# A GTK text field in a process of its own, driven over standard input, one command a line:
#   text            -> "text <base64 of the field's UTF-8 text>"
#   set <base64>    -> replaces the text, "ok"
#   select <a> <b>  -> selects characters a..b, "ok"
#   arrivals        -> "arrivals <first> <last>": CLOCK_MONOTONIC nanoseconds of the first and
#                      last change to the text since the last "set" (0 0: none)
#   focused         -> "focused 1" while the field has the keyboard focus, else "focused 0"
#   copy <base64>   -> puts the text on the clipboard (this application owns it), "ok"
# It prints "ready" once its field has the keyboard focus. With TEXT_FIELD_PEER_LABELS=N in its
# environment the window also shows N labels: a large accessibility tree. With
# TEXT_FIELD_PEER_DROP=CHARACTERS the field drops every key that would insert one of them, as an
# application that cannot read some keys does.
import base64
import os
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def reply(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


window = Gtk.Window(title="GTK text field peer")
window.set_default_size(600, 400)
view = Gtk.TextView()
view.set_accepts_tab(True)
labels = int(os.environ.get("TEXT_FIELD_PEER_LABELS", "0"))
if labels:
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    box.pack_start(view, True, True, 0)
    column = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    for i in range(labels):
        column.pack_start(Gtk.Label(label="label %d" % i), False, False, 0)
    scrolled = Gtk.ScrolledWindow()
    scrolled.add(column)
    box.pack_start(scrolled, True, True, 0)
    window.add(box)
else:
    window.add(view)
window.connect("destroy", Gtk.main_quit)
window.show_all()
window.present()
view.grab_focus()

announced = False
checks = 0


def check_ready():
    global announced, checks
    if view.has_focus() and window.is_active():
        announced = True
        reply("ready")
        return False
    # Asked again now and then, not at every check: on Wayland each request is an activation
    # (a startup sequence whose busy cursor XWayland draws anew), and a flood of them on a busy
    # machine ends XWayland.
    checks += 1
    if checks % 25 == 0:
        window.present()
    view.grab_focus()
    return True


GLib.timeout_add(20, check_ready)
pending = b""


def on_input(fd, condition):
    global pending
    data = os.read(fd, 65536)
    if not data:
        Gtk.main_quit()
        return False
    pending += data
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        words = line.decode().split(" ")
        buffer = view.get_buffer()
        if words[0] == "text":
            text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
            reply("text " + base64.b64encode(text.encode()).decode())
        elif words[0] == "set":
            buffer.set_text(base64.b64decode(words[1]).decode())
            arrivals[0] = arrivals[1] = 0
            reply("ok")
        elif words[0] == "arrivals":
            reply("arrivals %d %d" % (arrivals[0], arrivals[1]))
        elif words[0] == "select":
            buffer.select_range(buffer.get_iter_at_offset(int(words[1])), buffer.get_iter_at_offset(int(words[2])))
            reply("ok")
        elif words[0] == "copy":
            clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
            clipboard.set_text(base64.b64decode(words[1]).decode(), -1)
            clipboard.store()
            reply("ok")
        elif words[0] == "focused":
            reply("focused " + ("1" if view.has_focus() and window.is_active() else "0"))
        else:
            reply("error")
    return True


arrivals = [0, 0]


def on_changed(buffer):
    now = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    if arrivals[0] == 0:
        arrivals[0] = now
    arrivals[1] = now


view.get_buffer().connect("changed", on_changed)
dropped = os.environ.get("TEXT_FIELD_PEER_DROP", "")


def on_insert(buffer, location, text, length):
    if dropped and any(c in dropped for c in text):
        buffer.stop_emission_by_name("insert-text")


view.get_buffer().connect("insert-text", on_insert)
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
Gtk.main()
