/*
 * Each setter stores its values and emits changed() even when nothing changed.
 */
#include "support/faketrayhostwatch.h"

void FakeTrayHostWatch::setHosts(bool statusNotifier, bool embedding)
{
    m_statusNotifier = statusNotifier;
    m_embedding = embedding;
    emit changed();
}

void FakeTrayHostWatch::setStatusNotifierExpected(bool expected)
{
    m_expected = expected;
    emit changed();
}
