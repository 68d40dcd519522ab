/*
 * Sends one HTTPS request through WinHTTP and returns its status and body. Every call builds its
 * own session, connection and request in that order, with the timeouts set before connecting and
 * the feature flags before sending, then collects the answer chunk by chunk. A failure before the
 * answer arrives returns the reply untouched; a failure while reading the body returns a fresh
 * HttpReply, so a status already stored is dropped with it.
 */
#include <windows.h>
#include <winhttp.h>

#include <cwchar>
#include <string>
#include <vector>

#include "keys/wipe.h"
#include "servers/http.h"

namespace qm::servers {
namespace {

// These limits apply to separate phases, not to the request as a whole: resolving, connecting and
// sending alone can take 8 + 8 + 20 = 36 seconds before the wait for an answer begins.
constexpr int kResolveMilliseconds = 8000;
constexpr int kConnectMilliseconds = 8000;
constexpr int kSendMilliseconds = 20000;
constexpr int kReceiveMilliseconds = 20000;
// Both sizes count the terminating null. A host or path that does not fit makes WinHttpCrackUrl
// fail, so the request is not sent rather than sent shortened.
constexpr DWORD kHostCharacters = 256;
constexpr DWORD kPathCharacters = 2048;

// Closes its WinHTTP handle on every way out.
class Handle {
public:
    explicit Handle(HINTERNET handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != nullptr) WinHttpCloseHandle(handle_);
    }
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
};

// Nothing (an empty result for non-empty text) when the text is not valid UTF-8.
std::wstring wide(std::string_view text) {
    // MultiByteToWideChar takes an int length and treats zero as an error, so both ends are
    // settled before the cast.
    if (text.empty() || text.size() > 0x7fffffff) return {};
    const int length = static_cast<int>(text.size());
    // The first call only measures, the second fills. The length is explicit, so the count leaves
    // out a terminator, which std::wstring supplies itself.
    const int count =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (count <= 0) return {};
    std::wstring result(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, result.data(), count);
    return result;
}

HINTERNET openSession() {
    HINTERNET session = WinHttpOpen(L"Quillmere-desktop/1", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session != nullptr) return session;
    // Windows before 8.1 knows no automatic proxy.
    return WinHttpOpen(L"Quillmere-desktop/1", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
}

void wipe(std::wstring& text) {
    // Uses the capacity, not the size, to reach characters beyond the current end too. The qm:: is
    // needed because this overload hides the outer one.
    qm::wipe(text.data(), text.capacity() * sizeof(wchar_t));
    text.clear();
}

}  // namespace

HttpReply httpRequest(std::string_view method, std::string_view url, std::string_view body,
                      std::string_view bearer) {
    HttpReply reply;
    if (!url.starts_with("https://")) return reply;
    // WinHTTP takes the body length as a DWORD; a larger size would be cut by the cast further
    // down.
    if (body.size() > MAXDWORD) return reply;

    std::wstring address = wide(url);
    if (address.empty()) return reply;
    std::vector<wchar_t> host(kHostCharacters, L'\0');
    std::vector<wchar_t> path(kPathCharacters, L'\0');
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host.data();
    parts.dwHostNameLength = kHostCharacters;
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = kPathCharacters;
    // Host and path are copied out with terminators, which lets them be passed on as plain
    // strings. No buffer is set for the extra part, so a query stays attached to the path:
    // "/a?b=1" goes on whole.
    if (!WinHttpCrackUrl(address.c_str(), static_cast<DWORD>(address.size()), 0, &parts) ||
        parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return reply;
    }

    // The three handles are closed in reverse order of declaration: request, connection, then
    // session.
    Handle session(openSession());
    if (!session) return reply;
    if (!WinHttpSetTimeouts(session.get(), kResolveMilliseconds, kConnectMilliseconds,
                            kSendMilliseconds, kReceiveMilliseconds)) {
        return reply;
    }
    Handle connection(WinHttpConnect(session.get(), host.data(), parts.nPort, 0));
    if (!connection) return reply;
    const std::wstring verb = wide(method);
    if (verb.empty()) return reply;
    Handle request(WinHttpOpenRequest(connection.get(), verb.c_str(), path.data(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      WINHTTP_FLAG_SECURE));
    if (!request) return reply;
    // No redirects, and no connection kept for a later request: some WinHTTPs (Wine's among them)
    // pool connections across sessions.
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
    // This must come before the send to have an effect. With redirects off, a 302 is reported to
    // the caller as status 302.
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled,
                          sizeof(disabled))) {
        return reply;
    }

    std::wstring headers;
    if (!body.empty()) headers += L"Content-Type: application/json\r\n";
    if (!bearer.empty()) {
        std::wstring token = wide(bearer);
        headers += L"Authorization: Bearer ";
        headers += token;
        headers += L"\r\n";
        wipe(token);
    }
    const auto length = static_cast<DWORD>(body.size());
    // A header length of -1 makes WinHTTP measure the terminated string itself. The body length is
    // given twice, as the data sent now and as the total, because nothing is written after this
    // call.
    const BOOL sent = WinHttpSendRequest(
        request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
        headers.empty() ? 0 : static_cast<DWORD>(-1),
        body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()), length, length, 0);
    // The session is synchronous, so the headers are no longer needed once the send returns.
    // Wiping before the result is checked covers the failure path too.
    wipe(headers);
    if (!sent || !WinHttpReceiveResponse(request.get(), nullptr)) return reply;

    DWORD status = 0;
    DWORD statusSize = sizeof(status);
    // If this query fails the status keeps its default, but the body is still read.
    if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize,
                            WINHTTP_NO_HEADER_INDEX)) {
        reply.status = static_cast<int>(status);
    }

    std::string received;
    for (;;) {
        DWORD available = 0;
        // An answer cut off half-way is no answer, not a shorter one.
        if (!WinHttpQueryDataAvailable(request.get(), &available)) return HttpReply{};
        if (available == 0) break;
        // Checked before the chunk is allocated, so an oversized answer is dropped whole instead
        // of being cut at the limit.
        if (received.size() + available > kMaxAnswerBytes) return HttpReply{};
        std::vector<char> chunk(available, '\0');
        DWORD read = 0;
        if (!WinHttpReadData(request.get(), chunk.data(), available, &read)) return HttpReply{};
        if (read == 0) break;
        received.append(chunk.data(), read);
    }
    // Not every WinHTTP reports a connection dropped before the promised length as a failed read.
    wchar_t promised[32] = {};
    // The size is in bytes, not characters: 32 wide characters make 64.
    DWORD promisedSize = sizeof(promised);
    // An answer without a Content-Length makes the query fail, which skips the comparison. With
    // 500 promised and 300 received, the answer is discarded, status included.
    if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH,
                            WINHTTP_HEADER_NAME_BY_INDEX, promised, &promisedSize,
                            WINHTTP_NO_HEADER_INDEX) &&
        std::wcstoull(promised, nullptr, 10) != received.size()) {
        return HttpReply{};
    }
    reply.body = std::move(received);
    return reply;
}

}  // namespace qm::servers
