#pragma once

#include "ui/trayhostwatch.h"

// Tray hosts as a test sets them.
class FakeTrayHostWatch : public TrayHostWatch
{
    Q_OBJECT
public:
    bool statusNotifierHost() const override { return m_statusNotifier; }
    bool embeddingTray() const override { return m_embedding; }
    bool statusNotifierExpected() const override { return m_expected; }

    void setHosts(bool statusNotifier, bool embedding);
    // Until it is cleared, a StatusNotifier host may still register.
    void setStatusNotifierExpected(bool expected);

private:
    bool m_statusNotifier = false;
    bool m_embedding = false;
    bool m_expected = false;
};
