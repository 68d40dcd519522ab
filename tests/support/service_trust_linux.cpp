#include "tests/support/service_fixture.h"

namespace qm::test {

// with-service has already put the authority into this process's private view of the system's
// CA bundle; nothing is left to do in here.
void trustTestAuthority(const std::string&) {}

}  // namespace qm::test
