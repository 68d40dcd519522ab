#include "server/source_buckets.h"

#include <algorithm>

namespace qm::server {

Source sourceOf(const boost::asio::ip::address& address) {
    Source source{};
    if (address.is_v6() && !address.to_v6().is_v4_mapped()) {
        const auto bytes = address.to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.begin() + 8, source.begin());
        return source;
    }
    const auto v4 = address.is_v4() ? address.to_v4()
                                    : boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    const auto bytes = v4.to_bytes();
    // Marked apart from every /64, whose last eight bytes are zero here.
    source[8] = 4;
    std::copy(bytes.begin(), bytes.end(), source.begin() + 12);
    return source;
}

SourceBuckets::SourceBuckets(int perHour, int burst, std::size_t maxSources)
    : perSecond_(perHour / 3600.0), burst_(burst), maxSources_(std::max<std::size_t>(maxSources, 1)) {}

double SourceBuckets::refilled(const Bucket& bucket, Clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - bucket.when).count();
    return std::min(burst_, bucket.tokens + std::max(seconds, 0.0) * perSecond_);
}

void SourceBuckets::makeRoom(Clock::time_point now) {
    std::erase_if(buckets_, [&](const auto& entry) { return refilled(entry.second, now) >= burst_; });
    if (buckets_.size() < maxSources_) return;
    auto idlest = std::min_element(buckets_.begin(), buckets_.end(),
                                   [](const auto& a, const auto& b) { return a.second.when < b.second.when; });
    buckets_.erase(idlest);
}

bool SourceBuckets::take(const boost::asio::ip::address& address, Clock::time_point now) {
    const Source source = sourceOf(address);
    auto found = buckets_.find(source);
    if (found == buckets_.end()) {
        if (buckets_.size() >= maxSources_) makeRoom(now);
        found = buckets_.emplace(source, Bucket{burst_, now}).first;
    }
    Bucket& bucket = found->second;
    bucket.tokens = refilled(bucket, now);
    bucket.when = now;
    if (bucket.tokens < 1.0) return false;
    bucket.tokens -= 1.0;
    return true;
}

}  // namespace qm::server
