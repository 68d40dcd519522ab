// Quillmere: no configuration; everything it needs is inside it or in its folder. Its one
// argument is the marker its own start entry gives it at login; any other is ignored.
#include "app/run_app.h"
#include "app/webview.h"

int main(int argc, char** argv) {
    // Before anything loads a library by name: a DLL planted beside the program, in the current
    // folder or along PATH is never the one the program gets.
    qm::limitLibrarySearch();
    return qm::startQuillmere(qm::startKindOf(argc, argv));
}
