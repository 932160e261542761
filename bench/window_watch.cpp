// The start-up benchmark's eye on the X server: prints, for every top-level
// window, when it is mapped and when its content is first on screen, with
// the time each event was read (CLOCK_MONOTONIC, the clock of Python's
// time.monotonic()). It waits for the server's events and polls nothing, so
// it takes no core from the program being measured.
//
// Lines on standard output, one per event:
//   map WINDOW SECONDS PID TITLE   (_NET_WM_PID, 0 if unset; _NET_WM_NAME)
//   drawn WINDOW SECONDS           (the first drawing since the map after which
//                                   the window's pixels are not all alike)
//
// Every top-level window gets a damage object as it is created, before it
// can be mapped, so that no drawing after its map is missed. A damage report
// alone does not say that the program drew: the server reports some at the
// map itself (an exposure, the tray's embedding beside it). So at each report
// on a mapped window not yet drawn, its pixels are read once: a window whose
// pixels are all one value shows nothing yet.
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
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

struct TopLevel
{
    int16_t x = 0;
    int16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    bool mapped = false;
    bool drawn = false;
};

// Whether the window's pixels on screen are not all one value; a window that
// cannot be read counts as drawn.
bool showsSomething(
    xcb_connection_t* connection, xcb_window_t id, const TopLevel& window, const xcb_screen_t& screen)
{
    // Only the part on the screen can be read.
    const int left = std::max(0, -window.x);
    const int top = std::max(0, -window.y);
    const int right = std::min<int>(window.width, screen.width_in_pixels - window.x);
    const int bottom = std::min<int>(window.height, screen.height_in_pixels - window.y);
    if (right <= left || bottom <= top)
        return true;
    const Reply reply(xcb_get_image_reply(connection,
                          xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, id, int16_t(left),
                              int16_t(top), uint16_t(right - left), uint16_t(bottom - top), ~0U),
                          nullptr),
        &std::free);
    if (!reply)
        return true;
    auto* image = static_cast<xcb_get_image_reply_t*>(reply.get());
    const uint8_t* data = xcb_get_image_data(image);
    const int length = xcb_get_image_data_length(image);
    // 32 bits a pixel at the depths of the test servers; compared a word at a time.
    for (int i = 4; i + 4 <= length; i += 4) {
        if (std::memcmp(data + i, data, 4) != 0)
            return true;
    }
    return false;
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
    const xcb_screen_t& screen = *xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t root = screen.root;
    std::map<xcb_window_t, TopLevel> windows;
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
            windows[created->window] = { created->x, created->y, created->width, created->height };
            continue;
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            const auto* configured = reinterpret_cast<const xcb_configure_notify_event_t*>(raw);
            const auto window = windows.find(configured->window);
            if (configured->event == root && window != windows.end()) {
                window->second.x = configured->x;
                window->second.y = configured->y;
                window->second.width = configured->width;
                window->second.height = configured->height;
            }
            continue;
        } else if (type == XCB_UNMAP_NOTIFY || type == XCB_REPARENT_NOTIFY || type == XCB_DESTROY_NOTIFY) {
            // Only top-level windows are read; one reparented into a tray is not.
            const auto* gone = reinterpret_cast<const xcb_unmap_notify_event_t*>(raw);
            if (type == XCB_UNMAP_NOTIFY)
                windows[gone->window].mapped = false;
            else
                windows.erase(gone->window);
            continue;
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(raw);
            if (mapped->event != root)
                continue;
            const auto window = windows.find(mapped->window);
            if (window != windows.end())
                window->second = { window->second.x, window->second.y, window->second.width,
                    window->second.height, true, false };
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
            const auto* damaged = reinterpret_cast<const xcb_damage_notify_event_t*>(raw);
            const auto window = windows.find(damaged->drawable);
            if (window == windows.end() || !window->second.mapped || window->second.drawn
                || !showsSomething(connection, window->first, window->second, screen))
                continue;
            window->second.drawn = true;
            std::printf("drawn 0x%x %.6f\n", damaged->drawable, at);
        } else {
            continue;
        }
        std::fflush(stdout);
    }
    return 0;
}
