// How often one source address may ask for something: a token bucket per source, so that one
// address that asks without end is refused while the others are served. IPv6 sources are counted
// by their /64, which one machine usually has whole.
#pragma once

#include <array>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <map>

namespace qm::server {

// One source: an IPv4 address (IPv4-mapped IPv6 included) or an IPv6 /64, as 16 bytes.
using Source = std::array<unsigned char, 16>;
Source sourceOf(const boost::asio::ip::address& address);

class SourceBuckets {
public:
    using Clock = std::chrono::steady_clock;
    // Each source may take `burst` at once, then one more every hour / perHour. At most
    // maxSources are remembered: when more ask, the full buckets are forgotten first (they hold no
    // debt), then the one idle longest.
    SourceBuckets(int perHour, int burst, std::size_t maxSources = 100000);

    // Takes one from the source's bucket; false, taking nothing, when it is empty.
    bool take(const boost::asio::ip::address& address, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double tokens;
        Clock::time_point when;
    };
    double refilled(const Bucket& bucket, Clock::time_point now) const;
    void makeRoom(Clock::time_point now);

    double perSecond_;
    double burst_;
    std::size_t maxSources_;
    std::map<Source, Bucket> buckets_;
};

}  // namespace qm::server
