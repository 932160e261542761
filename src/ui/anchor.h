#pragma once

class QWidget;

// Keeps a widget at its distance from its parent's right edge when the
// parent is resized, as a control anchored to the top and right does. The
// distance is the one at the window's design size, which the window must have
// when this is called, with the widget already inside it.
void anchorTopRight(QWidget* widget);
