// HTTP/1.1 GET of the host. A URL that starts with "/" goes to the web service of this device, whose
// base address ("web_base", e.g. "http://127.0.0.1:8080") is read from "host.json" in the station folder.
#include "HttpTool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "HostJournal.h"
#include "ground/JsonText.h"

namespace {
// Limits in milliseconds: one for the connection, the other for each wait while sending and for
// the whole wait for the status line.
const int kConnectTimeoutMs = 500;
const int kReadTimeoutMs = 1500;

std::string web_base() {
    // Read again on each call, so an edited host.json takes effect at once. The relative name
    // means the process must run in the station folder. A missing file, bad JSON or a non-text
    // web_base falls back to the address below.
    std::ifstream in("host.json");
    Json::Value root;
    if (in && json_parse_bounded(in, root) && root.isObject() && root["web_base"].isString())
        return root["web_base"].asString();
    return "http://127.0.0.1:8080";
}

struct Url {
    std::string host;
    std::string port = "80";
    std::string target = "/";
};

bool parse_url(const std::string& url, Url& out) {
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) return false;
    std::string rest = url.substr(scheme.size());
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    out.target = slash == std::string::npos ? "/" : rest.substr(slash);
    size_t colon = authority.rfind(':');
    if (colon != std::string::npos) {
        out.host = authority.substr(0, colon);
        out.port = authority.substr(colon + 1);
    } else {
        out.host = authority;
    }
    return !out.host.empty() && !out.port.empty();
}

// Positive when the descriptor is ready or in error, 0 on timeout, negative on failure. A signal
// does not end the wait, it restarts it.
int wait_fd(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Returns the HTTP status, or a negative value when no response arrived.
int http_get(const Url& url, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &res) != 0 || !res) {
        error = "cannot resolve " + url.host;
        return -1;
    }
    int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ::freeaddrinfo(res);
        error = std::strerror(errno);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // The socket is non-blocking, so connect normally returns EINPROGRESS and the wait below
    // bounds it; a blocking connect could hang for the system's own timeout. The first resolved
    // address is the one tried.
    int rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
    ::freeaddrinfo(res);
    if (rc < 0 && errno == EINPROGRESS) {
        if (wait_fd(fd, POLLOUT, kConnectTimeoutMs) <= 0) {
            ::close(fd);
            error = "connect timed out";
            return -1;
        }
        // Writable means the attempt has ended, not that it succeeded; SO_ERROR holds the outcome.
        // It is copied to errno so that the shared failure branch below reports the real cause.
        int so_error = 0;
        socklen_t len = sizeof(so_error);
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
        rc = so_error ? -1 : 0;
        errno = so_error;
    }
    if (rc < 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    const std::string request = "GET " + url.target + " HTTP/1.1\r\nHost: " + url.host + ":" + url.port +
                                "\r\nConnection: close\r\nUser-Agent: krv-host\r\n\r\n";
    size_t sent = 0;
    while (sent < request.size()) {
        if (wait_fd(fd, POLLOUT, kReadTimeoutMs) <= 0) break;
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // SIGPIPE that would end the process. send may take part of the request, hence the loop.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    if (sent < request.size()) {
        ::close(fd);
        error = "send failed";
        return -1;
    }
    std::string response;
    // One deadline covers all reads, so a server that trickles bytes cannot stretch the wait
    // beyond 1500 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    char buf[1024];
    // Reading stops at the first line end: the status line is all that is used, and the rest of
    // the response is dropped with the socket.
    while (response.find("\r\n") == std::string::npos) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0 || wait_fd(fd, POLLIN, left) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        response.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    int major = 0, minor = 0, status = 0;
    // "HTTP/1.1 200 OK" yields 1, 1 and 200; fewer than three numbers, as with an empty response,
    // means no usable answer.
    if (std::sscanf(response.c_str(), "HTTP/%d.%d %d", &major, &minor, &status) != 3) {
        error = "no HTTP response";
        return -1;
    }
    return status;
}
}  // namespace

int HttpTool::Get(const std::string& url, const std::string& second) {
    (void)second;
    std::string full = !url.empty() && url[0] == '/' ? web_base() + url : url;
    Url parsed;
    std::string error;
    int status = parse_url(full, parsed) ? http_get(parsed, error) : (error = "unsupported URL", -1);
    // Callers get 0 for any 2xx status and 1 for everything else. Redirects are not followed, so a
    // 302 counts as a failure.
    const int result = (status >= 200 && status < 300) ? 0 : 1;
    Json::Value rec;
    rec["call"] = "HttpGet";
    rec["url"] = full;
    rec["result"] = result;
    // The status is journalled only when a response came; otherwise the record carries `error`
    // instead.
    if (status > 0) rec["status"] = status;
    if (!error.empty()) rec["error"] = error;
    host_journal_append(rec);
    if (result != 0)
        std::fprintf(stderr, "HttpTool::Get %s failed: %s\n", full.c_str(),
                     error.empty() ? ("status " + std::to_string(status)).c_str() : error.c_str());
    return result;
}
