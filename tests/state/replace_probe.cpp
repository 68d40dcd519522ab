// Replaces one file and nothing else, for a recorder of system calls to watch:
//   replace_probe FILE CONTENT
#include <exception>
#include <iostream>

#include "state/files.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: replace_probe FILE CONTENT\n";
        return 2;
    }
    try {
        qm::replaceFile(argv[1], argv[2]);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
