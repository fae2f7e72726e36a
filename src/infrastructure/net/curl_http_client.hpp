#pragma once
// `IHttpClient` over libcurl.
//
// Each call drives its own transfer on the calling thread through a curl multi handle, so a
// cancellation wakes the transfer at once (the token's callback interrupts the poll) and the
// idle limit is checked between pieces. TLS peers are verified against the system CA store.
// The proxy variables (http_proxy, https_proxy, all_proxy, no_proxy) are honoured as libcurl
// reads them, except that loopback addresses never go through a proxy. Redirects are not
// followed, and only http and https are spoken. TCP no-delay is on, so streamed tokens are
// not held back by packet coalescing.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "domain/interfaces/http_client.hpp"
#include "plumbing/env.hpp"

namespace dz::infrastructure {

struct CurlHttpClientOptions {
    // Defaults for requests that do not set their own limits. Absent means no limit.
    std::optional<std::chrono::milliseconds> connect_timeout = std::chrono::milliseconds(15000);
    std::optional<std::chrono::milliseconds> total_timeout;
    std::optional<std::chrono::milliseconds> idle_timeout;
    // With a value, the client keeps one connection cache of at most that many open
    // connections for all its requests, so calls to the same host reuse a connection;
    // without, each request opens its own and closes it at the end.
    std::optional<std::size_t> max_connections;
    // Where no_proxy (then NO_PROXY) is read at each request.
    plumbing::env::Reader env = plumbing::env::process();
};

class CurlHttpClient final : public domain::interfaces::IHttpClient {
public:
    explicit CurlHttpClient(CurlHttpClientOptions options = {});
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    domain::interfaces::HttpResult<domain::interfaces::HttpResponseHead> send(
        const domain::interfaces::HttpRequest& request, const domain::interfaces::HttpHeadCallback& on_head,
        const domain::interfaces::HttpBodyCallback& on_body) override;

    const CurlHttpClientOptions& options() const { return options_; }

private:
    struct ConnectionCache;
    CurlHttpClientOptions options_;
    // Made by the first request that uses it, once libcurl is loaded.
    std::once_flag cache_once_;
    std::unique_ptr<ConnectionCache> cache_;
};

// The header names and values libcurl would be given, or the refusal naming the offending
// header (never its value).
std::optional<domain::interfaces::HttpError> check_request_headers(const domain::interfaces::HttpHeaders& headers);

} // namespace dz::infrastructure
