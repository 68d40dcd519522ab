// Seals and unseals for the current user, one step per run, for a test that changes what the
// user's session offers between the runs:
//   seal_probe seal TEXT FILE    seals TEXT into FILE
//   seal_probe unseal FILE       prints what FILE held; status 1 when it does not open
//   seal_probe forget            lets go of the seal key; status 1 when something stayed
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "state/seal.h"

int main(int argc, char** argv) {
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "seal" && argc == 4) {
        const auto sealed = qm::seal(argv[2]);
        if (!sealed) return 1;
        std::ofstream(argv[3], std::ios::binary) << *sealed;
        return 0;
    }
    if (verb == "unseal" && argc == 3) {
        std::ifstream file(argv[2], std::ios::binary);
        const std::string sealed{std::istreambuf_iterator<char>(file), {}};
        const auto plain = qm::unseal(sealed);
        if (!plain) return 1;
        std::cout << plain->view() << "\n";
        return 0;
    }
    if (verb == "forget" && argc == 2) return qm::forgetSealKey() ? 0 : 1;
    std::cerr << "usage: seal_probe seal TEXT FILE | unseal FILE | forget\n";
    return 2;
}
