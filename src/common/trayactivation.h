#pragma once

#include <optional>

// What the tray host reported about a click on the icon, in the host's own
// terms (the tray maps Qt's activation reasons onto these).
enum class TrayActivation { Trigger, DoubleClick, Context, MiddleClick, Unknown };

// Which kind of host shows the icon. An embedding host (XEmbed, as trayer)
// hands the clicks to the icon's own window, so a double-click arrives as
// Trigger and then DoubleClick; a StatusNotifier host draws the icon itself
// and sends an "activate" request (Trigger) for a click, some hosts one for
// each click of a double-click.
enum class TrayHostKind { Embedding, StatusNotifier };

// True when the activation is the user's gesture that shows or hides the
// window: once per double-click on an embedding host, once per "activate"
// request on a StatusNotifier host, where the second request of a
// double-click (one that comes within doubleClickMs of the last toggle)
// toggles no more. msSinceLastToggle is empty when nothing has toggled yet.
bool trayActivationToggles(TrayActivation activation, TrayHostKind host,
    std::optional<long long> msSinceLastToggle, int doubleClickMs);
