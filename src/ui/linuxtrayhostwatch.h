#pragma once

#include "ui/trayhostwatch.h"

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QSet>
#include <QString>

// The Linux watch: org.kde.StatusNotifierWatcher on the session bus, and on
// X11 the owner of the _NET_SYSTEM_TRAY_S<screen> selection, followed through
// XFixes selection events.
//
// The watcher's IsStatusNotifierHostRegistered is not taken alone: KDE's
// watcher, a module of its daemon kded, answers true whenever it runs, with
// no panel at all and after the panel's host has left the bus. A host that
// runs apart from its watcher owns a name of its own on the bus,
// org.kde.StatusNotifierHost-<pid>[-<n>]; where the watcher is kded's, or
// such a name has been seen since the watcher appeared, a host exists only
// while such a name is on the bus. A watcher that is its own host (a panel's
// or a shell's) has no such name, and its word stands.
class LinuxTrayHostWatch : public TrayHostWatch, private QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    LinuxTrayHostWatch();
    ~LinuxTrayHostWatch() override;

    bool statusNotifierHost() const override { return m_statusNotifierHost; }
    bool statusNotifierChosen() const override;
    bool embeddingTray() const override { return m_embeddingTray; }
    bool statusNotifierExpected() const override;

private slots:
    // The watcher's signal that a host registered or left (connected by name).
    void hostRegistered();
    // The bus's signal that a name changed hands (connected by name).
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    void askNames();
    void askStatusNotifierHost();
    void judgeStatusNotifierHost();
    void watchTraySelection();
    void readTraySelectionOwner();
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    bool m_statusNotifierHost = false;
    // The owners of the watcher's name and of kded's, by name.
    QHash<QString, QString> m_owners;
    // The hosts' own names on the bus.
    QSet<QString> m_hostNames;
    // A host name was on the bus since the watcher appeared.
    bool m_hostNameSeen = false;
    // The watcher's own answer, and whether the current watcher (or the bus,
    // when there is none) has given it.
    bool m_watcherClaimsHost = false;
    bool m_watcherAnswered = false;
    // What statusNotifierExpected() said when changed() was last emitted.
    bool m_expected = true;
    bool m_embeddingTray = false;
    // Answers to an older question are dropped when the watcher came or went since.
    unsigned m_question = 0;
    // X11 only: the selection atom and the first event number of XFixes.
    unsigned m_trayAtom = 0;
    int m_xfixesFirstEvent = -1;
};
