// A small X11 tool for the window tests, run against Xvfb:
//   x_window wait TITLE SECONDS   prints "ID WIDTH HEIGHT" of the first viewable top-level window
//                                 named TITLE, or fails after SECONDS
//   x_window close ID             asks the window to close, as a window manager's close button does
//   x_window shot FILE.png [ID]   writes the whole screen (or the window) as a PNG
//   x_window colours ID           prints how many different colours the window shows
//   x_window above ID SECONDS     waits for the window's request to be kept above the others (the
//                                 message a window manager would act on), or fails after SECONDS
//   x_window click ID X Y         a real pointer click (XTEST) at X,Y inside the window
//   x_window brightness ID X Y W H  prints the mean brightness (0-255) of that part of the window
//   x_window warmth ID X Y W H      prints the mean of red less blue there (amber is warm)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string windowName(Display* display, Window window) {
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        name.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return name;
    }
    char* old = nullptr;
    if (XFetchName(display, window, &old) && old != nullptr) {
        name = old;
        XFree(old);
    }
    return name;
}

// Depth-first: GTK puts its top-level windows straight under the root, but look deeper anyway.
std::optional<Window> findNamed(Display* display, Window under, const std::string& title) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count)) return std::nullopt;
    std::vector<Window> list(children, children + count);
    if (children != nullptr) XFree(children);
    for (const Window child : list) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, child, &attributes) &&
            attributes.map_state == IsViewable && windowName(display, child) == title) {
            return child;
        }
        if (const auto found = findNamed(display, child, title)) return found;
    }
    return std::nullopt;
}

int waitFor(Display* display, const std::string& title, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (const auto window = findNamed(display, DefaultRootWindow(display), title)) {
            XWindowAttributes attributes;
            XGetWindowAttributes(display, *window, &attributes);
            std::printf("%lu %d %d\n", *window, attributes.width, attributes.height);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "no window named %s\n", title.c_str());
    return 1;
}

int close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    return 0;
}

int shot(Display* display, const char* file, Window what) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, what, &attributes);
    XImage* image = XGetImage(display, what, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return 1;
    FILE* out = std::fopen(file, "wb");
    if (out == nullptr) return 1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image->width),
                 static_cast<png_uint_32>(image->height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<unsigned char> row(static_cast<std::size_t>(image->width) * 3);
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            row[static_cast<std::size_t>(x) * 3] = static_cast<unsigned char>((pixel >> 16) & 0xff);
            row[static_cast<std::size_t>(x) * 3 + 1] =
                static_cast<unsigned char>((pixel >> 8) & 0xff);
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<unsigned char>(pixel & 0xff);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    XDestroyImage(image);
    return 0;
}

int colours(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return 1;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return 1;
    std::vector<unsigned long> seen;
    for (int y = 0; y < image->height; y += 2) {
        for (int x = 0; x < image->width; x += 2) seen.push_back(XGetPixel(image, x, y) & 0xffffff);
    }
    XDestroyImage(image);
    std::sort(seen.begin(), seen.end());
    std::printf("%zu\n",
                static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin()));
    return 0;
}

int above(Display* display, Window window, double seconds) {
    const Window root = DefaultRootWindow(display);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom keepAbove = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    XSelectInput(display, root, SubstructureNotifyMask);
    XFlush(display);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.window == window &&
                event.xclient.message_type == state && event.xclient.data.l[0] == 1 &&
                static_cast<Atom>(event.xclient.data.l[1]) == keepAbove) {
                std::printf("kept above\n");
                return 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "no request to keep the window above\n");
    return 1;
}

int click(Display* display, Window window, int x, int y) {
    int rootX = 0;
    int rootY = 0;
    Window child = None;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY,
                               &child)) {
        return 1;
    }
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    return 0;
}

// The mean over that part of the window of one measure of a pixel's red, green and blue.
template <typename Measure>
int mean(Display* display, Window window, int x, int y, int width, int height, Measure measure) {
    XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return 1;
    double sum = 0;
    for (int row = 0; row < image->height; ++row) {
        for (int column = 0; column < image->width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            sum += measure(static_cast<double>((pixel >> 16) & 0xff),
                           static_cast<double>((pixel >> 8) & 0xff),
                           static_cast<double>(pixel & 0xff));
        }
    }
    std::printf("%.0f\n", sum / (static_cast<double>(image->width) * image->height));
    XDestroyImage(image);
    return 0;
}

double brightness(double red, double green, double blue) { return (red + green + blue) / 3.0; }
// Amber against grey: how much redder than blue, so a lit bead is told from a merely bright one.
double warmth(double red, double, double blue) { return red - blue; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: x_window wait TITLE SECONDS | close ID | shot FILE.png [ID] | colours ID\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const std::string command = argv[1];
    int status = 2;
    if (command == "wait" && argc == 4) {
        status = waitFor(display, argv[2], std::atof(argv[3]));
    } else if (command == "close") {
        status = close(display, std::strtoul(argv[2], nullptr, 10));
    } else if (command == "above" && argc == 4) {
        status = above(display, std::strtoul(argv[2], nullptr, 10), std::atof(argv[3]));
    } else if (command == "click" && argc == 5) {
        status = click(display, std::strtoul(argv[2], nullptr, 10), std::atoi(argv[3]),
                       std::atoi(argv[4]));
    } else if ((command == "brightness" || command == "warmth") && argc == 7) {
        status = mean(display, std::strtoul(argv[2], nullptr, 10), std::atoi(argv[3]),
                      std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                      command == "warmth" ? warmth : brightness);
    } else if (command == "colours") {
        status = colours(display, std::strtoul(argv[2], nullptr, 10));
    } else if (command == "shot") {
        status = shot(display, argv[2],
                      argc > 3 ? std::strtoul(argv[3], nullptr, 10) : DefaultRootWindow(display));
    }
    XCloseDisplay(display);
    return status;
}
