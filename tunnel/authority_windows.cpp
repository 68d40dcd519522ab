/*
 * Answers two independent yes-or-no questions about a DER certificate through the Windows
 * CryptoAPI: one searches the machine's root store, the other decodes an extension of the
 * certificate itself. Both first parse the bytes into a scoped context and share no other state. A
 * parse, open or decode failure yields false, so callers cannot tell an error from a plain no.
 */
#include "tunnel/authority.h"

// windows.h first: the other system headers rely on what it defines.
#include <windows.h>

#include <wincrypt.h>

#include <cstring>
#include <limits>
#include <string>

#include "tunnel/system_programs.h"

namespace qm {

namespace {

// A parsed certificate, freed when the scope ends.
class Certificate {
public:
    explicit Certificate(std::string_view der) {
        // The API takes a DWORD length, so a larger size would be cut short by the cast below.
        // Refused or unparsable input leaves the context null, which callers must check.
        if (der.empty() || der.size() > std::numeric_limits<DWORD>::max()) return;
        context_ = CertCreateCertificateContext(X509_ASN_ENCODING,
                                                reinterpret_cast<const BYTE*>(der.data()),
                                                static_cast<DWORD>(der.size()));
    }
    ~Certificate() {
        if (context_ != nullptr) CertFreeCertificateContext(context_);
    }
    // A copy would free the same context twice.
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;
    PCCERT_CONTEXT get() const { return context_; }

private:
    PCCERT_CONTEXT context_ = nullptr;
};

bool sameBytes(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
    return a->cbCertEncoded == b->cbCertEncoded &&
           std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

// Shifts only A to Z, so L'A' (65) becomes L'a' (97); other characters must match exactly,
// whatever the locale.
wchar_t asciiLower(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
}

bool equalIgnoringCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

}  // namespace

bool isAuthorityTrusted(std::string_view certificate) {
    const Certificate wanted(certificate);
    if (wanted.get() == nullptr) return false;
    // Read-only and open-existing: the lookup neither changes the store nor creates it.
    const HCERTSTORE store = CertOpenStore(
        CERT_STORE_PROV_SYSTEM_W, 0, 0,
        CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
        L"ROOT");
    if (store == nullptr) return false;
    // Finding an "existing" certificate compares issuer and serial number only, so every hit is
    // compared byte for byte: a look-alike must not pass for the trusted one.
    bool found = false;
    PCCERT_CONTEXT candidate = nullptr;
    // Each call frees the previous candidate passed to it, so the loop must not. Testing found
    // first stops the search before a match is handed back and freed.
    while (!found &&
           (candidate = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                   wanted.get(), candidate)) != nullptr) {
        found = sameBytes(candidate, wanted.get());
    }
    // Non-null only after a match; an exhausted search has already released everything.
    if (candidate != nullptr) CertFreeCertificateContext(candidate);
    CertCloseStore(store, 0);
    return found;
}

bool isConfinedAuthority(std::string_view certificate, std::string_view host) {
    const Certificate authority(certificate);
    if (authority.get() == nullptr) return false;
    const CERT_INFO* info = authority.get()->pCertInfo;
    const CERT_EXTENSION* extension =
        CertFindExtension(szOID_NAME_CONSTRAINTS, info->cExtension, info->rgExtension);
    // An absent extension and a non-critical one are refused alike.
    if (extension == nullptr || !extension->fCritical) return false;

    CERT_NAME_CONSTRAINTS_INFO* constraints = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME_CONSTRAINTS, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr,
                             &constraints, &size) ||
        constraints == nullptr) {
        return false;
    }
    bool confined = false;
    if (constraints->cPermittedSubtree == 1) {
        const CERT_ALT_NAME_ENTRY& base = constraints->rgPermittedSubtree[0].Base;
        // The DNS name points into the decoded block, so the comparison has to finish before
        // LocalFree.
        confined = base.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && base.pwszDNSName != nullptr &&
                   equalIgnoringCase(base.pwszDNSName, utf8ToWide(host));
    }
    LocalFree(constraints);
    return confined;
}

}  // namespace qm
