#pragma once

class QWidget;

// Keeps a widget at its distance from its parent's right edge when the
// parent is resized, as a control anchored to the top and right does. The
// distance is taken at the parent's first layout, when it has its design size.
void anchorTopRight(QWidget* widget);
