#pragma once

// What the tray host reported about a click on the icon, in the host's own
// terms (the window maps Qt's activation reasons onto these).
enum class TrayActivation { Trigger, DoubleClick, Context, MiddleClick, Unknown };

// Which kind of host shows the icon. An embedding host (XEmbed, as trayer)
// hands the clicks to the icon's own window, so a double-click arrives as
// Trigger and then DoubleClick; a StatusNotifier host draws the icon itself
// and sends its "activate" request as Trigger alone.
enum class TrayHostKind { Embedding, StatusNotifier };

// True when the activation is the user's gesture that shows or hides the
// window: exactly once per double-click on an embedding host, once per
// "activate" request on a StatusNotifier host.
bool trayActivationToggles(TrayActivation activation, TrayHostKind host);
