"""The window as a screen reader finds it, on the accessibility bus (pyatspi):
labels, buttons, dialogs, states; and answers to the program's dialogs."""

import sys
import time

from processes import wait_until


# The address label until the start's address request has its outcome.
WAITING_FOR_ADDRESS = "Current IP: plase wait to start service..."


# Run as the session's user: finds the dialog of program PID that shows TEXT
# on the accessibility bus and presses BUTTON; fails after TIMEOUT seconds.
ANSWER_DIALOG = r"""
import sys, time
import pyatspi
pid, text, button, timeout = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])

def nodes(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        yield from nodes(node.getChildAtIndex(i), depth + 1)

deadline = time.monotonic() + timeout
while True:
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in (desktop.getChildAtIndex(i) for i in range(desktop.childCount)):
            if app is None or app.get_process_id() != pid:
                continue
            for dialog in nodes(app):
                if dialog.getRoleName() not in ("alert", "dialog"):
                    continue
                if not any(n.getRoleName() == "label" and n.name == text for n in nodes(dialog)):
                    continue
                for b in nodes(dialog):
                    if b.getRoleName() == "push button" and b.name == button:
                        b.queryAction().doAction(0)
                        sys.exit(0)
    except Exception:
        pass
    if time.monotonic() > deadline:
        sys.exit(f"no dialog saying {text!r} with a button {button!r}")
    time.sleep(0.2)
"""


class Accessibility:
    """The Session's accessibility bus: the program as a screen reader finds it."""

    def _start_accessibility(self):
        self.spawn("at-spi", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        wait_until(lambda: self._bus_has_name("org.a11y.Bus"), 10, what="the accessibility bus")

    @property
    def pyatspi(self):
        if self._pyatspi is None:
            import pyatspi  # noqa: imported late: it binds to the session's buses

            self._pyatspi = pyatspi
        return self._pyatspi

    def address_labels(self, app):
        """lbCurrentIP as a screen reader finds it: in the window, not in a
        balloon, which carries the title as a label of its own and the
        address it announces as another."""
        acc = app.accessible()
        labels = []
        for i in range(acc.childCount):
            found = self.find_all(acc.getChildAtIndex(i), role="label")
            if all(label.name != self.app_title for label in found):
                labels += [label for label in found if label.name.startswith("Current IP:")]
        return labels

    def wait_for_start_address(self, app, timeout=15):
        """Waits for the outcome of the start's address request: the window
        comes before the network, its address label waiting meanwhile."""
        def answered():
            texts = [label.name for label in self.address_labels(app)]
            return texts and WAITING_FOR_ADDRESS not in texts

        wait_until(answered, timeout, what="the start's address request")

    def find_all(self, root, role=None, name=None, showing=None):
        """Accessibles under root with the given role name ('push button',
        'page tab', 'dialog' …) and name."""
        found = []

        def visit(node, depth):
            if node is None or depth > 40:
                return
            try:
                matches = (role is None or node.getRoleName() == role) and (name is None or node.name == name)
                if matches and showing is not None:
                    matches = node.getState().contains(self.pyatspi.STATE_SHOWING) == showing
                if matches:
                    found.append(node)
                for i in range(node.childCount):
                    visit(node.getChildAtIndex(i), depth + 1)
            except Exception:
                return

        visit(root, 0)
        return found

    def find(self, root, role=None, name=None, timeout=10, showing=None):
        return wait_until(lambda: (self.find_all(root, role, name, showing) or [None])[0], timeout,
                          what=f"accessible {role!r} {name!r}")

    def press(self, accessible):
        """Presses a button (or chooses a menu item) through its action."""
        action = accessible.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("press", "Press", "click", "activate", "Activate", "Toggle", "toggle"):
                action.doAction(i)
                return
        action.doAction(0)

    def click_accessible(self, accessible, button=1):
        """Clicks the middle of an accessible on screen with the real mouse."""
        x, y, w, h = self.extents(accessible)
        self.move_pointer(x + w // 2, y + h // 2)
        self.xdotool("click", button)

    def extents(self, accessible):
        ext = accessible.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return ext.x, ext.y, ext.width, ext.height

    def is_checked(self, accessible):
        return accessible.getState().contains(self.pyatspi.STATE_CHECKED)

    def is_showing(self, accessible):
        return accessible.getState().contains(self.pyatspi.STATE_SHOWING)

    def is_selected(self, accessible):
        return accessible.getState().contains(self.pyatspi.STATE_SELECTED)

    def text_of(self, accessible):
        try:
            text = accessible.queryText()
            return text.getText(0, text.characterCount)
        except NotImplementedError:
            return accessible.name

    def open_dialogs(self, app):
        """The program's dialogs on screen, as the accessibility bus shows them."""
        acc = app.accessible()
        return [d for role in ("alert", "dialog") for d in self.find_all(acc, role=role, showing=True)]

    def dialog_starting(self, app, start, timeout=15):
        """The open dialog whose message starts with start: (dialog, message, its OK button)."""
        def find():
            for dialog in self.open_dialogs(app):
                for label in self.find_all(dialog, role="label"):
                    if label.name.startswith(start):
                        return dialog, label.name
            return None

        dialog, message = wait_until(find, timeout, what=f"a dialog saying {start!r}…")
        return dialog, message, self.find(dialog, "push button", "OK")

    def answer_dialog(self, pid, text, button, timeout=10):
        """Presses a button of the program's open dialog that shows text, from
        a helper process of the session's user (the accessibility bus takes
        only its own user)."""
        self.run(self.as_user([sys.executable, "-c", ANSWER_DIALOG, str(pid), text, button, str(timeout)]),
                 timeout=timeout + 20)
