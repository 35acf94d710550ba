# Reads the window through AT-SPI, as a screen reader does, and drives its
# lists there: prints what it finds and exits 1 on the first thing amiss.
# Run by atspi_names.sh with the window on screen.
import sys
import time

import pyatspi

TITLE = "Model 5318 Configuration Utility"


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def labelled_by(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return []


frame = None
deadline = time.monotonic() + 30
while frame is None and time.monotonic() < deadline:
    for app in pyatspi.Registry.getDesktop(0):
        for node in ([] if app is None else walk(app)):
            if node.getRole() == pyatspi.ROLE_FRAME and node.name == TITLE:
                frame = node
    time.sleep(0.2)
if frame is None:
    fail("no frame named " + TITLE)

nodes = list(walk(frame))
lists = {node.name: node for node in nodes if node.getRole() == pyatspi.ROLE_COMBO_BOX}
if sorted(lists) != ["Encoder Ratio", "Pulse width"]:
    fail("the lists are named %s" % sorted(lists))
for name, node in lists.items():
    if labelled_by(node) != [name]:
        fail("the list %s is labelled by %s" % (name, labelled_by(node)))
    print("list %s, labelled by its caption" % name)

# No other label labels anything: a box's title labels no control after it.
expected_label_for = {(caption, control) for caption, control in
                      [("Pulse width", "Pulse width"), ("Encoder Ratio", "Encoder Ratio"), ("Product", "Model 5318"),
                       ("Manufacturer", "Zidovizez Instruments"), ("Serial number", "Z5318-000142"), ("Version", "1.1")]}
for node in nodes:
    for relation in node.getRelationSet():
        if relation.getRelationType() in (pyatspi.RELATION_LABEL_FOR, pyatspi.RELATION_LABELLED_BY):
            for i in range(relation.getNTargets()):
                target = relation.getTarget(i)
                pair = (node.name, target.name) if relation.getRelationType() == pyatspi.RELATION_LABEL_FOR \
                    else (target.name, node.name)
                if pair not in expected_label_for:
                    fail("a stray relation: the %s %r and the %s %r" % (node.getRoleName(), node.name,
                                                                        target.getRoleName(), target.name))
print("no relation but a caption's")

# In reading order: each box's title, then what it holds, each caption before
# its value or list (the lists' menus and the boxes' title objects aside).
reading = [(node.getRoleName(), node.name) for node in nodes
           if node.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_LABEL, pyatspi.ROLE_COMBO_BOX)
           and node.name]
expected_reading = [("label", "Device details"), ("push button", "Repeat"), ("label", "Product"),
                    ("label", "Model 5318"), ("label", "Manufacturer"), ("label", "Zidovizez Instruments"),
                    ("label", "Serial number"), ("label", "Z5318-000142"), ("label", "Version"), ("label", "1.1"),
                    ("label", "Pulse width"), ("combo box", "Pulse width"), ("label", "Encoder Ratio"),
                    ("combo box", "Encoder Ratio")]
if reading != expected_reading:
    fail("the window reads %s" % reading)
print("the window reads in order")

details = {"Model 5318": "Product", "Zidovizez Instruments": "Manufacturer", "Z5318-000142": "Serial number",
           "1.1": "Version"}
for value, caption in details.items():
    found = [node for node in nodes if node.getRole() == pyatspi.ROLE_LABEL and node.name == value]
    if len(found) != 1 or labelled_by(found[0]) != [caption]:
        fail("the detail %s is not labelled by %s" % (value, caption))
    print("detail %s, labelled by %s" % (value, caption))

# A pick through the list's own selection, as assistive technology makes it:
# the third item of each.
for name in ("Pulse width", "Encoder Ratio"):
    if not lists[name].querySelection().selectChild(2):
        fail("the list %s took no pick" % name)
    time.sleep(0.5)
