#include "tunnel/wireguard_configuration.h"

#include <gtest/gtest.h>

#include "tests/support/sample_place.h"
#include "tests/support/scratch_folder.h"

namespace qm {
namespace {

const char kPrivateKey[] = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";

TEST(WireGuardConfiguration, IsExactlyTheseBytes) {
    const struct {
        std::string presharedKey;
        bool strict;
        std::string text;
    } cases[] = {
        {"", false,
         "[Interface]\n"
         "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
         "Address = 10.66.4.7/32\n"
         "DNS = 10.66.0.53\n"
         "\n"
         "[Peer]\n"
         "PublicKey = kT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UA=\n"
         "AllowedIPs = 0.0.0.0/0, ::/0\n"
         "Endpoint = de-1.tunnel.example:51820\n"
         "PersistentKeepalive = 25\n"},
        {"hEvVjNQxBvVQhOn5nRyLKBXZaaBSrD9YbLWrX1OtOiU=", true,
         "[Interface]\n"
         "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
         "Address = 10.66.4.7/32\n"
         "DNS = 10.66.4.1\n"
         "\n"
         "[Peer]\n"
         "PublicKey = kT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UA=\n"
         "PresharedKey = hEvVjNQxBvVQhOn5nRyLKBXZaaBSrD9YbLWrX1OtOiU=\n"
         "AllowedIPs = 0.0.0.0/0, ::/0\n"
         "Endpoint = de-1.tunnel.example:51820\n"
         "PersistentKeepalive = 25\n"},
    };
    for (const auto& c : cases) {
        Place place = test::samplePlace();
        place.presharedKey = c.presharedKey;
        EXPECT_EQ(wireGuardConfiguration(kPrivateKey, place, c.strict).view(), c.text);
    }
}

TEST(WireGuardConfiguration, LivesInTheProgramFolder) {
    test::ScratchFolder scratch;
    const auto path = configurationPath();
    EXPECT_EQ(path.filename(), "Quillmere.conf");
    EXPECT_EQ(path.parent_path().filename(), "Quillmere");
    EXPECT_TRUE(std::filesystem::is_directory(path.parent_path()));
}

}  // namespace
}  // namespace qm
