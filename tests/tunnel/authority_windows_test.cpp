#include "tunnel/authority.h"

#include <gtest/gtest.h>
#include <settings.h>

// windows.h first: the other system headers rely on what it defines.
#include <windows.h>

#include <wincrypt.h>

#include "base/errors.h"
#include "tests/support/scratch_folder.h"
#include "tests/tunnel/fake_system.h"
#include "tunnel/ikev2_tunnel.h"

namespace qm {
namespace {

// An authority the test setup made with openssl for this build's service host.
std::string authority(const std::string& name) {
    const auto folder = test::environment("QM_TUNNEL_AUTHORITIES");
    if (!folder) {
        ADD_FAILURE() << "QM_TUNNEL_AUTHORITIES must name the folder of the test authorities";
        return {};
    }
    const std::string der = test::readFile(std::filesystem::path(*folder) / (name + ".der"));
    EXPECT_FALSE(der.empty()) << name;
    return der;
}

TEST(ConfinedAuthority, OnlyACriticalConstraintToTheServiceHostAlonePasses) {
    const struct {
        const char* name;
        bool confined;
    } cases[] = {
        {"upper", true},     // the host in capitals
        {"excluded", true},  // excluded subtrees are not looked at
        {"two", false},         {"ip", false},    {"none", false},
        {"noncritical", false}, {"other", false}, {"suffix", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isConfinedAuthority(authority(c.name), settings::serviceHost), c.confined)
            << c.name;
    }
    EXPECT_FALSE(isConfinedAuthority("not a certificate", settings::serviceHost));
    EXPECT_FALSE(isConfinedAuthority("", settings::serviceHost));
}

TEST(ConfinedAuthority, RefusedAuthoritiesAreNeverAdded) {
    test::ScratchFolder scratch;
    for (const char* name : {"two", "ip", "none", "noncritical", "other"}) {
        test::FakeSystem system;
        system.authority = {200, authority(name)};
        system.confinedCheck = isConfinedAuthority;
        Ikev2Tunnel tunnel(system);
        try {
            tunnel.up(SecretText());
            ADD_FAILURE() << name << " was accepted";
        } catch (const servers::Refused& refused) {
            EXPECT_STREQ(refused.what(),
                         "the tunnel server sent an authority the app will not trust");
        }
        EXPECT_TRUE(system.commands.empty()) << name;
    }
}

// The prefix's machine-wide trusted roots, holding one more certificate for as long as this lives.
// It goes through the registry store beneath the system store: Wine's system store of the roots
// is a copy that forgets deletions. Changes are kept when the store closes, so each step closes it.
class RootStoreEntry {
public:
    explicit RootStoreEntry(std::string der) : der_(std::move(der)) {
        const HCERTSTORE store = open();
        if (store == nullptr) return;
        added_ = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, bytes(), size(),
                                                  CERT_STORE_ADD_NEW, nullptr) != 0;
        CertCloseStore(store, 0);
    }
    ~RootStoreEntry() {
        if (!added_) return;
        const HCERTSTORE store = open();
        const PCCERT_CONTEXT wanted =
            CertCreateCertificateContext(X509_ASN_ENCODING, bytes(), size());
        const PCCERT_CONTEXT found = CertFindCertificateInStore(
            store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
        if (found != nullptr) CertDeleteCertificateFromStore(found);
        CertFreeCertificateContext(wanted);
        CertCloseStore(store, 0);
    }
    RootStoreEntry(const RootStoreEntry&) = delete;
    RootStoreEntry& operator=(const RootStoreEntry&) = delete;
    bool added() const { return added_; }

private:
    static HCERTSTORE open() {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                             CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    }
    const BYTE* bytes() const { return reinterpret_cast<const BYTE*>(der_.data()); }
    DWORD size() const { return static_cast<DWORD>(der_.size()); }

    std::string der_;
    bool added_ = false;
};

TEST(AuthorityTrusted, FindsExactlyThisCertificateAmongTheMachineRoots) {
    const std::string ours = authority("upper");
    const std::string twin = authority("twin");
    EXPECT_FALSE(isAuthorityTrusted(ours));
    {
        RootStoreEntry entry(ours);
        ASSERT_TRUE(entry.added()) << GetLastError();
        EXPECT_TRUE(isAuthorityTrusted(ours));
        // Same subject, issuer and serial number, another key: not the trusted one.
        EXPECT_FALSE(isAuthorityTrusted(twin));
        EXPECT_FALSE(isAuthorityTrusted("not a certificate"));
    }
    EXPECT_FALSE(isAuthorityTrusted(ours));
}

}  // namespace
}  // namespace qm
