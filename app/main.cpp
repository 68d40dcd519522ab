// Quillmere: no arguments, no configuration; everything it needs is inside it or in its folder.
#include "app/run_app.h"

int main() { return qm::startQuillmere(); }
