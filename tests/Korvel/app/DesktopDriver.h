/*
 * Acts as a user on an X display through one xcb connection, opened on construction and closed on
 * destruction, which every call shares. programWindows walks the whole window tree from the root,
 * keeping viewable windows whose WM_CLASS contains the given text, each placed in root
 * coordinates. click, moveTo and type send XTest events, then sync with a server round trip so the
 * input has been handled before the caller looks again. screenshot and windowIcon read the root
 * image and a window's _NET_WM_ICON; every xcb reply is released with std::free.
 */
#pragma once

#include <QImage>
#include <QString>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvel::testing {

// A user at an X display: finds the program's windows, moves the pointer, clicks, types and takes
// pictures of the screen, through XTest as real input.
class DesktopDriver {
public:
    // Position and size are in root coordinates, as placed() reports them. The centre uses integer
    // division: x 100 with width 51 gives centreX 125.
    struct Window {
        xcb_window_t id = XCB_NONE;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        int centreX() const { return x + width / 2; }
        int centreY() const { return y + height / 2; }
    };

    // The first screen of the display is used. connected() tells whether the connection succeeded.
    explicit DesktopDriver(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }
    ~DesktopDriver() { xcb_disconnect(connection_); }

    bool connected() const { return xcb_connection_has_error(connection_) == 0; }

    // The shown windows whose class names `program` (in any case), outermost first.
    std::vector<Window> programWindows(const std::string& program) {
        // The walk adds a window before it visits the window's children, so outer windows come
        // before the windows inside them.
        std::vector<Window> found;
        collect(screen_->root, program, found);
        return found;
    }

    // The pointer is moved to absolute root coordinates first, so the press and release land at
    // (x, y).
    void click(int x, int y, uint8_t button) {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root, int16_t(x), int16_t(y),
                            0);
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        // xcb buffers requests, so nothing is sent until a flush or a round trip.
        sync();
    }

    void moveTo(int x, int y) {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root, int16_t(x), int16_t(y),
                            0);
        sync();
    }

    // A key by its keysym (0xff54 Down, 0xff0d Return, 0xff1b Escape).
    void type(uint32_t keysym) {
        const auto keycode = keycodeOf(keysym);
        // A keysym that is on no key of the current keymap is skipped, and nothing is sent.
        if (!keycode) return;
        xcb_test_fake_input(connection_, XCB_KEY_PRESS, *keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_KEY_RELEASE, *keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }

    // The whole screen as it shows now.
    QImage screenshot() {
        // A plane mask of all ones reads every bit plane of the whole root window in Z-pixmap
        // form.
        auto* reply = xcb_get_image_reply(connection_,
                                          xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0,
                                                        screen_->width_in_pixels, screen_->height_in_pixels, ~0u),
                                          nullptr);
        if (!reply) return {};
        // This QImage only wraps the reply's buffer, so a deep copy is taken before the reply is
        // freed.
        const QImage image(xcb_get_image_data(reply), screen_->width_in_pixels, screen_->height_in_pixels,
                           QImage::Format_RGB32);
        QImage copy = image.copy();
        std::free(reply);
        return copy;
    }

    // Asking for the input focus waits for the reply, so every request sent before it, including
    // XTest input, has been processed by the server.
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    // The images of a window's icon as the window manager and the task switcher read them
    // (_NET_WM_ICON: width, height, then width x height ARGB pixels, for each size).
    struct IconImage {
        int width = 0;
        int height = 0;
        int opaquePixels = 0;
    };
    std::vector<IconImage> windowIcon(xcb_window_t window) {
        std::vector<IconImage> images;
        const auto atom = internedAtom("_NET_WM_ICON");
        if (atom == XCB_NONE) return images;
        // The length is counted in 32-bit units, so up to 4,194,304 values are read, room for
        // several large icon sizes.
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, atom, XCB_ATOM_CARDINAL, 0, 1u << 22), nullptr);
        if (!reply) return images;
        const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        const auto count = std::size_t(xcb_get_property_value_length(reply)) / sizeof(uint32_t);
        // Each entry is a width, a height, then width times height pixels. For example, one 16x16
        // icon takes 2 + 256 = 258 values. Parsing stops when fewer than two values remain, or
        // when an entry's pixels would run past the end, and that partial entry is dropped.
        for (std::size_t at = 0; at + 2 <= count;) {
            IconImage image{int(values[at]), int(values[at + 1]), 0};
            const std::size_t pixels = std::size_t(image.width) * std::size_t(image.height);
            at += 2;
            if (at + pixels > count) break;
            for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
                // A pixel counts as opaque only when its top byte, the alpha, is 0xFF.
                if ((values[at + pixel] >> 24) == 0xFF) ++image.opaquePixels;
            }
            at += pixels;
            images.push_back(image);
        }
        std::free(reply);
        return images;
    }

private:
    // Passing only_if_exists makes the server return XCB_NONE for an atom no client has created,
    // rather than creating it.
    xcb_atom_t internedAtom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 1, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_NONE);
        std::free(reply);
        return atom;
    }

    // The walk recurses into every child whether or not the child matched, so matching windows
    // nested under non-matching ones are still found.
    void collect(xcb_window_t parent, const std::string& program, std::vector<Window>& found) {
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, parent), nullptr);
        if (!tree) return;
        const auto* children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        for (int index = 0; index < count; ++index) {
            const auto child = children[index];
            if (isViewable(child) && classNames(child, program)) {
                if (auto window = placed(child)) found.push_back(*window);
            }
            collect(child, program, found);
        }
        std::free(tree);
    }

    bool isViewable(xcb_window_t window) {
        auto* attributes =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return viewable;
    }

    // WM_CLASS holds the instance and class names, NUL-separated. The whole value is lowercased
    // and searched for `program`, which is used as given, so a name with capitals never matches.
    bool classNames(xcb_window_t window, const std::string& program) {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
        if (!reply) return false;
        std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                         std::size_t(xcb_get_property_value_length(reply)));
        std::free(reply);
        for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
        return text.find(program) != std::string::npos;
    }

    // Geometry supplies the size, and translating the window's origin to the root gives its screen
    // position. Without either reply, no window is returned.
    std::optional<Window> placed(xcb_window_t window) {
        auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (!geometry) return std::nullopt;
        auto* translated = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, screen_->root, 0, 0), nullptr);
        std::optional<Window> result;
        if (translated) {
            result = Window{window, translated->dst_x, translated->dst_y, geometry->width, geometry->height};
        }
        std::free(translated);
        std::free(geometry);
        return result;
    }

    // The keyboard mapping is a table with perKey keysyms for each keycode from min_keycode. The
    // first keycode with the keysym in any column wins, at min_keycode plus its row; with
    // min_keycode 8, row 108 gives keycode 116.
    std::optional<xcb_keycode_t> keycodeOf(uint32_t keysym) {
        const auto* setup = xcb_get_setup(connection_);
        const auto first = setup->min_keycode;
        const auto count = uint8_t(setup->max_keycode - first + 1);
        auto* mapping =
            xcb_get_keyboard_mapping_reply(connection_, xcb_get_keyboard_mapping(connection_, first, count), nullptr);
        if (!mapping) return std::nullopt;
        const auto* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
        const int perKey = mapping->keysyms_per_keycode;
        std::optional<xcb_keycode_t> found;
        for (int key = 0; key < count && !found; ++key) {
            for (int column = 0; column < perKey; ++column) {
                if (symbols[key * perKey + column] == keysym) {
                    found = xcb_keycode_t(first + key);
                    break;
                }
            }
        }
        std::free(mapping);
        return found;
    }

    xcb_connection_t* connection_;
    xcb_screen_t* screen_ = nullptr;
};

} // namespace korvel::testing
