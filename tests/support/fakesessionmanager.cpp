// A session manager of the X Session Management Protocol for the end-to-end
// tests, as a desktop's (xfce4-session, ksmserver) speaks it to the programs
// of the session, on a local socket only.
//
//   fakesessionmanager
//
// Prints "ready SESSION_MANAGER-value" once it listens, then tells what its
// clients do, one line each: "registered", "interact-request",
// "interact-done cancel=0|1", "save-done", "closed". Reads commands, one a
// line: "logout" asks every client to save itself before the session ends
// (interaction allowed), "die" tells them to end. It ends when its standard
// input closes.

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

// Declared here with C linkage and called with "tcp" before IceListenForConnections, since the
// listeners are made by that call and a transport must be turned off before it.
extern "C" int _IceTransNoListen(const char* protocol);

namespace {

// Every accepted ICE connection, in the order accepted; the poll set lists them after standard
// input and the listeners, so entry i here is fds[1 + count + i].
std::vector<IceConn> connections;
// The SM connections that have registered; command() sends to each, and closeConnection() takes
// one out.
std::vector<SmsConn> clients;

// Flushed at once, so the test reading the pipe sees each event line when it happens, not when the
// buffer fills.
void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// A client that brings back its ID from an earlier session keeps it; otherwise SMlib makes a new
// one. Returning 1 accepts the registration.
Status registerClient(SmsConn conn, SmPointer, char* previousId)
{
    char* id = previousId ? previousId : SmsGenerateClientID(conn);
    SmsRegisterClientReply(conn, id);
    clients.push_back(conn);
    say("registered");
    return 1;
}

// Interaction is granted at once, with no queue of other clients to wait for.
void interactRequest(SmsConn conn, SmPointer, int)
{
    say("interact-request");
    SmsInteract(conn);
}

// The cancel flag tells the test whether the client's user stopped the logout.
void interactDone(SmsConn, SmPointer, Bool cancel)
{
    say(cancel ? "interact-done cancel=1" : "interact-done cancel=0");
}

// A client's own save request starts nothing; save requests go out only on the "logout" command.
void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) { }
// Granted at once, because no other client's first phase is waited for.
void saveYourselfPhase2Request(SmsConn conn, SmPointer)
{
    SmsSaveYourselfPhase2(conn);
}
// The success flag is not passed on: a failed save also prints "save-done".
void saveYourselfDone(SmsConn, SmPointer, Bool)
{
    say("save-done");
}

// The ICE connection stays in connections until it reports an I/O error; only the client is
// dropped here, so later commands skip it.
void closeConnection(SmsConn conn, SmPointer, int count, char** reasons)
{
    SmFreeReasons(count, reasons);
    std::erase(clients, conn);
    say("closed");
}

// No properties are kept, so each one and the array that holds them are freed here.
void setProperties(SmsConn, SmPointer, int count, SmProp** props)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(props[i]);
    std::free(props);
}

// The names are freed one by one, then the array, and nothing is deleted because nothing was
// stored.
void deleteProperties(SmsConn, SmPointer, int count, char** names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

// Always answers with an empty list, since setProperties keeps nothing.
void getProperties(SmsConn conn, SmPointer)
{
    SmsReturnProperties(conn, 0, nullptr);
}

// Runs for each new SM connection. Every client gets the same callbacks, and the mask must name
// each one set here. Returning 1 accepts the client.
Status newClient(SmsConn, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**)
{
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
        | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
        | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
        | SmsGetPropertiesProcMask;
    callbacks->register_client.callback = registerClient;
    callbacks->interact_request.callback = interactRequest;
    callbacks->interact_done.callback = interactDone;
    callbacks->save_yourself_request.callback = saveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = saveYourselfPhase2Request;
    callbacks->save_yourself_done.callback = saveYourselfDone;
    callbacks->close_connection.callback = closeConnection;
    callbacks->set_properties.callback = setProperties;
    callbacks->delete_properties.callback = deleteProperties;
    callbacks->get_properties.callback = getProperties;
    return 1;
}

// The host check for both SMlib and each listener; it lets every host in.
Bool anyHost(char*)
{
    return True;
}

// Lines other than "logout" and "die" send nothing, and with no clients nothing goes out. "logout"
// asks for a global and local save with shutdown and any interaction style, and it is not fast.
void command(const std::string& line)
{
    for (SmsConn conn : clients) {
        if (line == "logout")
            SmsSaveYourself(conn, SmSaveBoth, True, SmInteractStyleAny, False);
        else if (line == "die")
            SmsDie(conn);
    }
    // The Sms calls only queue their messages, so each connection is flushed here; the poll loop
    // itself only reads.
    for (IceConn conn : connections)
        IceFlush(conn);
}

} // namespace

int main()
{
    char error[256];
    // On failure SMlib writes its message into error, at most sizeof error bytes.
    if (!SmsInitialize("tarnwick-test", "1.0", newClient, nullptr, anyHost, sizeof error, error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    // Local connections only.
    _IceTransNoListen("tcp");
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    for (int i = 0; i < count; ++i)
        IceSetHostBasedAuthProc(listeners[i], anyHost);
    // Joins the listeners' network IDs with commas, the form a client reads from SESSION_MANAGER.
    // The test takes it from the "ready" line.
    char* ids = IceComposeNetworkIdList(count, listeners);
    std::printf("ready %s\n", ids);
    std::fflush(stdout);
    std::free(ids);

    std::string pending;
    for (;;) {
        // Rebuilt on every pass because connections changes. Slot 0 is standard input, slots 1 to
        // count are the listeners, and the connections follow.
        std::vector<pollfd> fds { { STDIN_FILENO, POLLIN, 0 } };
        for (int i = 0; i < count; ++i)
            fds.push_back({ IceGetListenConnectionNumber(listeners[i]), POLLIN, 0 });
        for (IceConn conn : connections)
            fds.push_back({ IceConnectionNumber(conn), POLLIN, 0 });
        // A failed poll, an interrupted one for example, is just tried again.
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents) {
            char buffer[256];
            const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // End of input (0) or a read error ends the manager.
            if (size <= 0)
                break;
            pending.append(buffer, size);
            // Only whole lines run; a partial line waits in pending. Reads of "log" and then
            // "out\ndie\n" run "logout" and then "die".
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                command(pending.substr(0, end));
        }
        for (int i = 0; i < count; ++i) {
            if (!fds[1 + i].revents)
                continue;
            IceAcceptStatus status;
            // The ICE connection setup is driven to its end here before the connection joins the
            // poll set; one that is not accepted is closed.
            if (IceConn conn = IceAcceptConnection(listeners[i], &status)) {
                while (IceConnectionStatus(conn) == IceConnectPending)
                    IceProcessMessages(conn, nullptr, nullptr);
                if (IceConnectionStatus(conn) == IceConnectAccepted)
                    connections.push_back(conn);
                else
                    IceCloseConnection(conn);
            }
        }
        for (size_t i = 0; i < connections.size(); ++i) {
            if (!fds[1 + count + i].revents)
                continue;
            IceConn conn = connections[i];
            // Processing a message calls the Sms callbacks above for this connection.
            if (IceProcessMessages(conn, nullptr, nullptr) == IceProcessMessagesIOError) {
                // Shutdown negotiation is turned off so that closing does not try to talk to a
                // peer that has gone.
                IceSetShutdownNegotiation(conn, False);
                IceCloseConnection(conn);
                connections.erase(connections.begin() + i);
                // The erase shifts later connections out of step with fds, so the pass stops here;
                // poll reports the others again on the next pass.
                break;
            }
        }
    }
    IceFreeListenObjs(count, listeners);
    return 0;
}
