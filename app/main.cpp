// Quillmere: no arguments, no configuration; everything it needs is inside it or in its folder.
#include "app/run_app.h"
#include "app/webview.h"

int main() {
    // Before anything loads a library by name: a DLL planted beside the program, in the current
    // folder or along PATH is never the one the program gets.
    qm::limitLibrarySearch();
    return qm::startQuillmere();
}
