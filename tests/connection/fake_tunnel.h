// A tunnel that only records what it was asked, for testing what drives it.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tunnel/tunnel.h"

namespace qm::test {

class FakeTunnel : public Tunnel {
public:
    bool wireGuard = true;
    bool upNow = false;
    const char* failUpWith = nullptr;         // up throws a runtime error with this text
    const char* failForgetWith = nullptr;     // forget throws a runtime error with this text
    std::vector<std::string> calls;           // "up", "down", "forget", in order
    std::vector<std::string> configurations;  // what each up was given
    bool cutOffNow = false;                   // the link gone while the block holds
    bool quiet = true;                        // renewsQuietly
    std::function<void()> onUp;               // run inside each up, before it succeeds
    bool offersLocal = false;                 // offersLocalNetwork
    std::vector<bool> upsLettingLocal;        // each up's wish for the local network
    std::vector<bool> localAsked;             // what each letLocalNetwork was told
    const char* failLocalWith = nullptr;      // letLocalNetwork throws a runtime error with this

    std::string missing() override { return {}; }
    std::string missingLink() override { return {}; }
    bool isUp() override { return upNow; }
    void up(const SecretText& configuration) override {
        calls.push_back("up");
        configurations.emplace_back(configuration.view());
        if (onUp) onUp();
        if (failUpWith != nullptr) throw std::runtime_error(failUpWith);
        upNow = true;
    }
    void down() override {
        calls.push_back("down");
        upNow = false;
    }
    void forget() override {
        calls.push_back("forget");
        upNow = false;
        if (failForgetWith != nullptr) throw std::runtime_error(failForgetWith);
    }
    bool blocksOutside() override { return false; }
    bool usesWireGuard() override { return wireGuard; }
    bool cutOff() override { return upNow && cutOffNow; }
    bool renewsQuietly() override { return quiet; }
    bool offersLocalNetwork() override { return offersLocal; }
    void upWithLocalNetwork(const SecretText& configuration, bool localNetwork) override {
        upsLettingLocal.push_back(localNetwork);
        up(configuration);
    }
    void letLocalNetwork(bool on) override {
        localAsked.push_back(on);
        if (failLocalWith != nullptr) throw std::runtime_error(failLocalWith);
    }
};

}  // namespace qm::test
