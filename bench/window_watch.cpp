// The start-up benchmark's eye on the X server: prints, for every top-level
// window, when it is mapped and when something is drawn into it, with the
// time each event was read (CLOCK_MONOTONIC, the clock of Python's
// time.monotonic()). It waits for the server's events and polls nothing, so
// it takes no core from the program being measured.
//
// Lines on standard output, one per event:
//   map WINDOW SECONDS PID TITLE             (_NET_WM_PID, 0 if unset; _NET_WM_NAME)
//   damage WINDOW SECONDS X Y WIDTH HEIGHT   (a rectangle drawn, window coordinates)
//   size WINDOW WIDTH HEIGHT                 (as created or configured)
//
// Every top-level window gets a damage object as it is created, before it
// can be mapped, so that the first drawing after its map is never missed: a
// drawing into an unmapped window changes nothing on screen and reports no
// damage.
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

using Reply = std::unique_ptr<void, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const Reply reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr),
        &std::free);
    return reply ? static_cast<xcb_intern_atom_reply_t*>(reply.get())->atom : xcb_atom_t { XCB_ATOM_NONE };
}

// A window property's bytes ("" when unset).
std::string property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name)
{
    const Reply reply(
        xcb_get_property_reply(connection,
            xcb_get_property(connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr),
        &std::free);
    if (!reply)
        return {};
    auto* value = static_cast<xcb_get_property_reply_t*>(reply.get());
    return std::string(static_cast<const char*>(xcb_get_property_value(value)),
        static_cast<std::size_t>(xcb_get_property_value_length(value)));
}

double now()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

int main()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fputs("window_watch: cannot open the display\n", stderr);
        return 1;
    }
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!damage || !damage->present) {
        std::fputs("window_watch: the X server has no DAMAGE extension\n", stderr);
        return 1;
    }
    std::free(xcb_damage_query_version_reply(connection,
        xcb_damage_query_version(connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));

    const xcb_atom_t pidAtom = atom(connection, "_NET_WM_PID");
    const xcb_atom_t nameAtom = atom(connection, "_NET_WM_NAME");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    std::puts("ready");
    std::fflush(stdout);

    const uint8_t damageNotify = damage->first_event + XCB_DAMAGE_NOTIFY;
    while (xcb_generic_event_t* raw = xcb_wait_for_event(connection)) {
        const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
        const double at = now();
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(raw);
            if (created->parent != root)
                continue;
            xcb_damage_create(connection, xcb_generate_id(connection), created->window,
                XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
            xcb_flush(connection);
            std::printf("size 0x%x %u %u\n", created->window, created->width, created->height);
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            const auto* configured = reinterpret_cast<const xcb_configure_notify_event_t*>(raw);
            if (configured->event == root)
                std::printf("size 0x%x %u %u\n", configured->window, configured->width, configured->height);
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(raw);
            if (mapped->event != root)
                continue;
            const std::string pid = property(connection, mapped->window, pidAtom);
            uint32_t pidValue = 0;
            if (pid.size() == sizeof pidValue)
                std::memcpy(&pidValue, pid.data(), sizeof pidValue);
            std::string title = property(connection, mapped->window, nameAtom);
            for (char& c : title) {
                if (c == '\n')
                    c = ' ';
            }
            std::printf("map 0x%x %.6f %u %s\n", mapped->window, at, pidValue, title.c_str());
        } else if (type == damageNotify) {
            const auto* drawn = reinterpret_cast<const xcb_damage_notify_event_t*>(raw);
            std::printf("damage 0x%x %.6f %d %d %u %u\n", drawn->drawable, at, drawn->area.x, drawn->area.y,
                drawn->area.width, drawn->area.height);
        } else {
            continue;
        }
        std::fflush(stdout);
    }
    return 0;
}
