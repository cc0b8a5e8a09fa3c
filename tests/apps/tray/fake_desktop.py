#!/usr/bin/python3
"""The desktop's side of the tray's icon on a private session bus: a
StatusNotifierWatcher and a notification daemon. It prints what it is told
("registered=...", "notify=...") and takes commands on its input:

  layout NAME          prints the item's menu as "menu=id:label|id:-|..."
  activate NAME        a click on the icon
  event NAME ID        a click on a menu item
  click ID             a click on notification ID
  tooltip NAME         prints "tooltip=..." and "pixmap=WxH"
"""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()


def say(line):
    print(line, flush=True)


class Watcher(dbus.service.Object):
    @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        say("registered=%s" % service)


class Notifications(dbus.service.Object):
    def __init__(self, *args):
        super().__init__(*args)
        self.next_id = 0

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i",
                         out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.next_id += 1
        say("notify=%d|%s|%s|%s|%s|%d" % (self.next_id, app, summary, body, ",".join(actions),
                                            replaces))
        return self.next_id

    @dbus.service.method("org.freedesktop.Notifications", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.signal("org.freedesktop.Notifications", signature="us")
    def ActionInvoked(self, id, key):
        pass


if "--no-watcher" not in sys.argv:
    watcher_name = dbus.service.BusName("org.kde.StatusNotifierWatcher", bus)
    watcher = Watcher(bus, "/StatusNotifierWatcher")
notify_name = dbus.service.BusName("org.freedesktop.Notifications", bus)
notifications = Notifications(bus, "/org/freedesktop/Notifications")


def item(name, path):
    return bus.get_object(name, path)


def describe(node):
    _, props, children = node
    if props.get("type") == "separator":
        return "%d:-" % node[0]
    label = str(props.get("label", ""))
    if not bool(props.get("enabled", True)):
        label += "(disabled)"
    return "%d:%s" % (node[0], label)


def command(line):
    words = line.split()
    if not words:
        return
    try:
        if words[0] == "layout":
            menu = dbus.Interface(item(words[1], "/MenuBar"), "com.canonical.dbusmenu")
            revision, root = menu.GetLayout(0, -1, [])
            say("menu=" + "|".join(describe(child) for child in root[2]))
        elif words[0] == "activate":
            dbus.Interface(item(words[1], "/StatusNotifierItem"),
                           "org.kde.StatusNotifierItem").Activate(0, 0)
            say("activated")
        elif words[0] == "event":
            menu = dbus.Interface(item(words[1], "/MenuBar"), "com.canonical.dbusmenu")
            menu.Event(int(words[2]), "clicked", dbus.Int32(0, variant_level=1), 0)
            say("evented")
        elif words[0] == "click":
            notifications.ActionInvoked(dbus.UInt32(int(words[1])), "default")
            say("clicked")
        elif words[0] == "tooltip":
            props = dbus.Interface(item(words[1], "/StatusNotifierItem"),
                                   "org.freedesktop.DBus.Properties")
            tip = props.Get("org.kde.StatusNotifierItem", "ToolTip")
            pixmaps = props.Get("org.kde.StatusNotifierItem", "IconPixmap")
            say("tooltip=%s" % tip[2])
            size = "%dx%d" % (pixmaps[0][0], pixmaps[0][1]) if pixmaps else "none"
            say("pixmap=%s" % size)
    except dbus.DBusException as e:
        say("error=%s" % e.get_dbus_name())


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    command(line)
    return True


loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
say("ready=1")
loop.run()
