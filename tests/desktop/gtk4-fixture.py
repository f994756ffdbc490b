#!/usr/bin/python3
# A GTK 4 application for the desktop tests: one window titled "Krelvo GTK4 Fixture" with the
# buttons "Press me" and "OK" stacked apart. Prints "ready" once its window shows and
# "clicked LABEL" for each click. GTK 4 counts its accessibility coordinates from its frame.
import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402


def activate(app):
    window = Gtk.ApplicationWindow(application=app, title="Krelvo GTK4 Fixture")
    window.set_default_size(360, 200)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=16)
    for label in ("Press me", "OK"):
        button = Gtk.Button(label=label)
        button.connect("clicked", lambda b: print("clicked", b.get_label(), flush=True))
        box.append(button)
    window.set_child(box)
    window.present()
    GLib.idle_add(lambda: print("ready", flush=True))


app = Gtk.Application(application_id="org.krelvo.Gtk4Fixture")
app.connect("activate", activate)
app.run([])
