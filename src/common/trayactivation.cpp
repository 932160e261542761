#include "common/trayactivation.h"

bool trayActivationToggles(TrayActivation activation, TrayHostKind host,
    std::optional<long long> msSinceLastToggle, int doubleClickMs)
{
    const bool partOfLastGesture = msSinceLastToggle && *msSinceLastToggle < doubleClickMs;
    switch (activation) {
    case TrayActivation::DoubleClick:
        // An embedding host reports one double-click per gesture; a host that
        // reports both clicks and the double-click has toggled on the first.
        return host == TrayHostKind::Embedding || !partOfLastGesture;
    case TrayActivation::Trigger:
        // On an embedding host the Trigger is the first half of a double-click
        // (or a single click, which does nothing).
        return host == TrayHostKind::StatusNotifier && !partOfLastGesture;
    case TrayActivation::Context:
    case TrayActivation::MiddleClick:
    case TrayActivation::Unknown:
        return false;
    }
    return false;
}
