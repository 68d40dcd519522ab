#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "keys/wipe.h"
#include "servers/http.h"

namespace qm::servers {
namespace {

constexpr long kConnectMilliseconds = 8000;
// libcurl has no separate send and receive time-outs: a transfer that moves less than a byte a
// second for this long is given up, which is how long WinHTTP waits for a send or a receive.
constexpr long kStallSeconds = 20;

struct Received {
    std::string body;
    bool oversized = false;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* context) {
    auto& received = *static_cast<Received*>(context);
    const std::size_t bytes = size * count;
    if (received.body.size() + bytes > kMaxAnswerBytes) {
        received.oversized = true;
        return 0;  // a short count makes libcurl abandon the transfer
    }
    received.body.append(data, bytes);
    return bytes;
}

class Headers {
public:
    Headers() = default;
    Headers(const Headers&) = delete;
    Headers& operator=(const Headers&) = delete;
    // libcurl keeps its own copies of the lines, the bearer token among them.
    ~Headers() {
        for (curl_slist* item = list_; item != nullptr; item = item->next) {
            wipe(item->data, std::strlen(item->data));
        }
        curl_slist_free_all(list_);
    }

    // False when libcurl had no memory for the line.
    bool add(const std::string& line) {
        curl_slist* longer = curl_slist_append(list_, line.c_str());
        if (longer == nullptr) return false;
        list_ = longer;
        return true;
    }
    curl_slist* list() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// Easy handles kept for the whole process, one for each request under way at once. A handle keeps
// the parsed bundle of trusted certificates (libcurl's CA cache), and parsing it again for every
// request was most of a request's CPU. Nothing else carries over: each request is set up from a
// reset handle, and connections, TLS sessions and resolved names are never reused.
class Handles {
public:
    CURL* take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                CURL* handle = idle_.back();
                idle_.pop_back();
                return handle;
            }
        }
        return curl_easy_init();
    }

    void give(CURL* handle) {
        // The options point into the finished request's own buffers.
        curl_easy_reset(handle);
        {
            std::lock_guard lock(mutex_);
            if (idle_.size() < kKeptHandles) {
                idle_.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }

private:
    static constexpr std::size_t kKeptHandles = 4;
    std::mutex mutex_;
    std::vector<CURL*> idle_;
};

Handles& handles() {
    // Never destroyed: a detached request thread may still give its handle back during exit.
    static auto* kept = new Handles;
    return *kept;
}

class Easy {
public:
    Easy() : handle_(handles().take()) {}
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;
    ~Easy() {
        if (handle_ != nullptr) handles().give(handle_);
    }
    CURL* get() const { return handle_; }

private:
    CURL* handle_;
};

bool ready() {
    static std::once_flag once;
    static bool initialised = false;
    std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return initialised;
}

}  // namespace

HttpReply httpRequest(std::string_view method, std::string_view url, std::string_view body,
                      std::string_view bearer) {
    HttpReply reply;
    if (!url.starts_with("https://")) return reply;
    if (!ready()) return reply;
    Easy easy;
    CURL* curl = easy.get();
    if (curl == nullptr) return reply;

    const std::string address(url);
    const std::string verb(method);
    Received received;
    Headers headers;
    bool ok = true;
    // libcurl would otherwise add a form content type to a POST and, for larger bodies, wait
    // for a "100 Continue" that WinHTTP never asks for.
    ok = ok && headers.add(body.empty() ? "Content-Type:" : "Content-Type: application/json");
    ok = ok && headers.add("Expect:");
    if (!bearer.empty()) {
        std::string authorization = "Authorization: Bearer ";
        authorization.append(bearer);
        ok = ok && headers.add(authorization);
        wipe(authorization);
    }
    if (!ok) return reply;

    const auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(curl, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, address.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // The system's bundle alone, without the folder beside it that holds the same certificates:
    // libcurl caches only a store read from a single file.
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    // A bundle changed by an update is read again within the hour.
    set(CURLOPT_CA_CACHE_TIMEOUT, 3600L);
    // One connection per request, as WinHTTP's own session per request gives.
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
    set(CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, "Quillmere-desktop/1");
    set(CURLOPT_CONNECTTIMEOUT_MS, kConnectMilliseconds);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
    set(CURLOPT_HTTPHEADER, headers.list());
    set(CURLOPT_WRITEFUNCTION, &receive);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&received));
    if (verb == "GET" && body.empty()) {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        // Any method with a body (or a POST without one) sends Content-Length like WinHTTP.
        if (!body.empty() || verb == "POST") {
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            set(CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
        }
        set(CURLOPT_CUSTOMREQUEST, verb.c_str());
    }
    if (!ok) return reply;

    // Every failure, a truncated or oversized answer included, is no answer at all.
    if (curl_easy_perform(curl) != CURLE_OK || received.oversized) return reply;
    long status = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return reply;
    reply.status = static_cast<int>(status);
    reply.body = std::move(received.body);
    return reply;
}

}  // namespace qm::servers
