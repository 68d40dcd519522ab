#include "tests/support/service_fixture.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "keys/base64.h"
#include "tests/support/scratch_folder.h"

namespace qm::test {
namespace {

std::string lowercase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string fromBase64(const std::string& text) {
    const auto bytes = base64Decode(text);
    if (!bytes) throw std::runtime_error("the test service recorded a body that is not base64");
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const std::string wanted = lowercase(name);
    for (const auto& [key, value] : headers) {
        if (lowercase(key) == wanted) return value;
    }
    return std::nullopt;
}

ServiceFixture::ServiceFixture() {
    const auto folder = environment("QM_SERVICE_DIR");
    if (!folder) {
        throw std::runtime_error(
            "QM_SERVICE_DIR is not set: run this program under tests/servers/with-service");
    }
    folder_ = *folder;
    ports_ = nlohmann::json::parse(readFile(folder_ + "/ports.json"));
    static const bool trusted = [this] {
        trustTestAuthority(folder_ + "/authority.der");
        return true;
    }();
    (void)trusted;
    std::filesystem::remove(folder_ + "/requests.jsonl");
    std::filesystem::remove(folder_ + "/script.json");
}

std::string ServiceFixture::baseUrl() const {
    return "https://" + ports_.value("host", std::string("localhost")) + ":" +
           std::to_string(ports_.at("trusted").get<int>());
}

std::string ServiceFixture::untrustedUrl(Untrusted server, std::string_view path) const {
    const char* name = server == Untrusted::SelfSigned  ? "selfSigned"
                       : server == Untrusted::OtherHost ? "otherHost"
                                                        : "expired";
    return "https://localhost:" + std::to_string(ports_.at(name).get<int>()) + std::string(path);
}

std::string ServiceFixture::plainUrl(std::string_view path) const {
    return "http://localhost:" + std::to_string(ports_.at("plain").get<int>()) + std::string(path);
}

void ServiceFixture::script(std::string_view path, nlohmann::json answer) {
    script_[std::string(path)] = std::move(answer);
    // Replaced whole, so that the service never reads half a script.
    const std::string temporary = folder_ + "/script.json.new";
    writeFile(temporary, script_.dump());
    std::filesystem::rename(temporary, folder_ + "/script.json");
}

void ServiceFixture::answer(std::string_view path, int status, std::string_view body,
                            const std::map<std::string, std::string>& headers) {
    script(path, {{"status", status}, {"body", base64Encode(body)}, {"headers", headers}});
}

void ServiceFixture::answerJson(std::string_view path, int status, const nlohmann::json& value) {
    answer(path, status, value.dump(), {{"Content-Type", "application/json"}});
}

void ServiceFixture::answerBytes(std::string_view path, int status, std::size_t count) {
    script(path, {{"status", status}, {"size", count}});
}

void ServiceFixture::closeConnection(std::string_view path) { script(path, {{"action", "close"}}); }

void ServiceFixture::cutShort(std::string_view path, int status, std::string_view body) {
    script(path, {{"status", status}, {"body", base64Encode(body)}, {"action", "cut"}});
}

std::vector<RecordedRequest> ServiceFixture::requests() const {
    std::vector<RecordedRequest> recorded;
    const std::string file = folder_ + "/requests.jsonl";
    if (!std::filesystem::exists(file)) return recorded;
    std::istringstream lines(readFile(file));
    for (std::string line; std::getline(lines, line);) {
        const auto entry = nlohmann::json::parse(line);
        RecordedRequest request;
        request.server = entry.at("server").get<std::string>();
        request.method = entry.at("method").get<std::string>();
        request.path = entry.at("path").get<std::string>();
        for (const auto& pair : entry.at("headers")) {
            request.headers.emplace_back(pair.at(0).get<std::string>(),
                                         pair.at(1).get<std::string>());
        }
        request.body = fromBase64(entry.at("body").get<std::string>());
        if (entry.contains("secret")) request.secret = entry.at("secret").get<std::string>();
        request.connection = entry.at("connection").get<int>();
        request.resumed = entry.at("resumed").get<bool>();
        recorded.push_back(std::move(request));
    }
    return recorded;
}

}  // namespace qm::test
