#include "common/trayactivation.h"

bool trayActivationToggles(TrayActivation activation, TrayHostKind host)
{
    switch (activation) {
    case TrayActivation::DoubleClick:
        return true;
    case TrayActivation::Trigger:
        // On an embedding host the Trigger is the first half of a double-click
        // (or a single click, which does nothing).
        return host == TrayHostKind::StatusNotifier;
    case TrayActivation::Context:
    case TrayActivation::MiddleClick:
    case TrayActivation::Unknown:
        return false;
    }
    return false;
}
