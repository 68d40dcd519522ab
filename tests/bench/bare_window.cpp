// The yardstick for the window benchmarks: the same webview library and window code as the
// program, with an empty page.
//   bare_window               an empty page that calls ready() once it has loaded, then waits
//                             to be closed
//   bare_window round-trip N  the page makes N locked calls one after the other through the
//                             program's bridge, then prints the mean round trip in microseconds
//   bare_window page FILE     the page in FILE, with ready() called once it has loaded: to weigh
//                             a page, or a part of one, on its own
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/bridge.h"
#include "app/window.h"

namespace {

using nlohmann::json;

struct Harness {
    qm::Window* window;
    qm::Bridge* bridge;
};

void onReady(const char* id, const char*, void* argument) {
    static_cast<Harness*>(argument)->window->answer(id, "null");
}

void onProbe(const char* id, const char* request, void* argument) {
    static_cast<Harness*>(argument)->bridge->callLocked(id, request,
                                                        [](const std::string&) -> json {
                                                            return {{"ok", true}};
                                                        });
}

void onReport(const char* id, const char* request, void* argument) {
    auto* harness = static_cast<Harness*>(argument);
    std::printf("%s\n", json::parse(request).at(0).dump().c_str());
    std::fflush(stdout);
    harness->window->answer(id, "null");
    harness->window->terminate();
}

std::string roundTripPage(int count) {
    const std::string n = std::to_string(count);
    return "<!doctype html><html><body><script>(async () => {"
           "await window.probe();"  // the first call warms up
           "const start = performance.now();"
           "for (let i = 0; i < " +
           n +
           "; i++) await window.probe();"
           "window.report((performance.now() - start) * 1000 / " +
           n +
           ");"
           "})();</script></body></html>";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    qm::Window window;
    qm::Bridge bridge(
        [&window](const std::string& id, const std::string& answer) { window.answer(id, answer); });
    Harness harness{&window, &bridge};
    window.setTitle("Quillmere");
    window.setSize(440, 680, WEBVIEW_HINT_NONE);
    window.bind("ready", &onReady, &harness);
    window.bind("probe", &onProbe, &harness);
    window.bind("report", &onReport, &harness);
    if (mode == "round-trip" && argc == 3) {
        window.setHtml(roundTripPage(std::atoi(argv[2])));
    } else if (mode == "page" && argc == 3) {
        std::ostringstream page;
        page << std::ifstream(argv[2]).rdbuf();
        window.setHtml(page.str() + "<script>addEventListener('load', () => window.ready())</script>");
    } else {
        window.setHtml("<!doctype html><html><body><script>window.ready()</script></body></html>");
    }
    window.run();
    bridge.close(std::chrono::milliseconds(500));
    return 0;
}
