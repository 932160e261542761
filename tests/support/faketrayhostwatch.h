#pragma once

#include "ui/trayhostwatch.h"

// Tray hosts as a test sets them.
class FakeTrayHostWatch : public TrayHostWatch
{
    Q_OBJECT
public:
    bool statusNotifierHost() const override { return m_statusNotifier; }
    bool embeddingTray() const override { return m_embedding; }

    void setHosts(bool statusNotifier, bool embedding);

private:
    bool m_statusNotifier = false;
    bool m_embedding = false;
};
