#include <windows.h>

#include <wincrypt.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/scratch_folder.h"
#include "tests/support/service_fixture.h"

namespace qm::test {
namespace {

// The authority as this program added it, taken out of the prefix's ROOT store again when the
// program ends so that no run's authority stays trusted after it.
PCCERT_CONTEXT added = nullptr;

HCERTSTORE openRoot() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
}

void forgetTestAuthority() {
    if (added == nullptr) return;
    if (HCERTSTORE store = openRoot()) {
        PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                          CERT_FIND_EXISTING, added, nullptr);
        if (found != nullptr) CertDeleteCertificateFromStore(found);  // frees found
        CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        CertCloseStore(store, 0);
    }
    CertFreeCertificateContext(added);
    added = nullptr;
}

}  // namespace

void trustTestAuthority(const std::string& derFile) {
    const std::string der = readFile(derFile);
    HCERTSTORE store = openRoot();
    if (store == nullptr) throw std::runtime_error("the prefix's ROOT store did not open");
    const BOOL ok = CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added);
    // The entry is only written to the prefix's registry, where the chain engine looks, on commit:
    // closing the store would not do it while the added context still holds the store.
    const BOOL committed = ok && CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    CertCloseStore(store, 0);
    if (!committed) {
        throw std::runtime_error("the test authority could not be added to the ROOT store");
    }
    std::atexit(forgetTestAuthority);
}

}  // namespace qm::test
