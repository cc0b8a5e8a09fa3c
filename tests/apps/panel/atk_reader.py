#!/usr/bin/python3
"""Reads the panel's tree on the accessibility bus as a screen reader does.
It prints "element=NAME|ID|ROLE" for each child of the panel's frame, then
takes commands:

  invoke ID    the element's click action; prints "invoked=1" or "invoked=0"
  defunct ID   prints "defunct=1" when the element is gone or defunct
"""

import sys
import time

import pyatspi

held = {}


def say(line):
    print(line, flush=True)


def find_frame():
    for _ in range(100):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app and app.name == "Marlune" and app.childCount > 0:
                    frame = app[0]
                    if frame.childCount > 0:
                        return frame
            except Exception:
                pass
        time.sleep(0.1)
    return None


frame = find_frame()
if frame is None:
    say("error=no panel on the accessibility bus")
    sys.exit(1)
say("frame=%s|%s" % (frame.name, frame.accessibleId))
for child in frame:
    held[child.accessibleId] = child
    say("element=%s|%s|%s" % (child.name, child.accessibleId, child.getRoleName()))
say("done=1")

for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "invoke":
        try:
            action = held[words[1]].queryAction()
            say("invoked=%d" % (1 if action.doAction(0) else 0))
        except Exception as e:
            say("invoked=0 %s" % e)
    elif words[0] == "defunct":
        gone = False
        for _ in range(50):
            try:
                states = held[words[1]].getState()
                gone = states.contains(pyatspi.STATE_DEFUNCT)
            except Exception:
                gone = True
            if gone:
                break
            time.sleep(0.1)
        say("defunct=%d" % (1 if gone else 0))
