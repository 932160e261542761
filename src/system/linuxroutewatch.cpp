#include "system/linuxroutewatch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

RouteWatch::RouteWatch(QObject* parent)
    : QObject(parent)
{
    m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_socket < 0)
        return;
    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_socket);
        m_socket = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &RouteWatch::read);
}

RouteWatch::~RouteWatch()
{
    delete m_notifier;
    if (m_socket >= 0)
        ::close(m_socket);
}

void RouteWatch::read()
{
    // The notices are not parsed: only the kernel may send to the routing
    // groups, and any notice sends the listener to the tables, which tell
    // what is. Notices the socket had no room for are lost the same way.
    bool any = false;
    char buffer[8192];
    for (;;) {
        const ssize_t size = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (size > 0 || (size < 0 && errno == ENOBUFS)) {
            any = true;
            continue;
        }
        if (size < 0 && errno == EINTR)
            continue;
        // An error that reading does not clear would wake the program
        // without end: the watch stops, the tables are still read at ticks.
        if (size < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            m_notifier->setEnabled(false);
        break;
    }
    if (any)
        emit changed();
}
