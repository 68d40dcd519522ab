// The program's own window, with a page that tries the ways off itself a script has, each to a
// local address the test listens on: a link's navigation, a form sent there, a new window. (A link
// or a file dropped on the view is a navigation of the same kind.) It prints each report the page
// makes (one per line) and where the page is after a while, then closes. Run by
// navigation_test.sh under Xvfb.
//   navigation_probe http://127.0.0.1:PORT
#include <cstdio>
#include <string>

#include "app/window.h"

namespace {

// The page reports through report(); the test's listener sees any request that got through.
constexpr char kPage[] = R"(<!doctype html><meta charset="utf-8"><title>probe</title>
<form id="away" action="ELSEWHERE/form" method="get"></form>
<script>
addEventListener("load", () => {
  window.report("page " + location.href);
  setTimeout(() => { location.href = "ELSEWHERE/link"; }, 200);
  setTimeout(() => { document.getElementById("away").submit(); }, 600);
  setTimeout(() => { if (window.open("ELSEWHERE/window") !== null) window.report("new window"); }, 1000);
  setTimeout(() => { window.report("still " + location.href + " " + document.title); }, 3000);
});
</script>)";

std::string page(const std::string& elsewhere) {
    std::string text = kPage;
    for (std::size_t at; (at = text.find("ELSEWHERE")) != std::string::npos;) {
        text.replace(at, 9, elsewhere);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 64;
    qm::Window window;
    window.setTitle("Quillmere navigation probe");
    window.setSize(400, 300, WEBVIEW_HINT_NONE);
    window.bind(
        "report",
        [](const char* id, const char* request, void* argument) {
            auto* shown = static_cast<qm::Window*>(argument);
            std::printf("%s\n", request);
            std::fflush(stdout);
            shown->answer(id, "null");
            if (std::string(request).find("still ") != std::string::npos) shown->terminate();
        },
        &window);
    window.setHtml(page(argv[1]));
    window.run();
    return 0;
}
