/*
 * Runs one HTTP request to its end on the calling thread, with its own easy and multi handle and,
 * when the options ask for it, a connection cache shared by the client's requests. `send` checks
 * the headers, sets the handle up, then alternates between letting libcurl work and sleeping in a
 * poll. While it works, libcurl calls the header, body and progress functions, which keep their
 * state in one `Transfer` and pass head and body on to the caller. What stops a transfer is
 * recorded there or in the loop and turned into a result only after the loop. Cancellation comes
 * from another thread through `Waker`, which must let go of the multi handle before that is
 * destroyed.
 */
#include "infrastructure/net/curl_http_client.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "domain/types/runtime.hpp"
#include "plumbing/curl_library.hpp"

namespace dz::infrastructure {

using domain::interfaces::HttpError;
using domain::interfaces::HttpErrorKind;
using domain::interfaces::HttpHeaders;
using domain::interfaces::HttpMethod;
using domain::interfaces::HttpRequest;
using domain::interfaces::HttpResponseHead;
using domain::interfaces::HttpResult;
using plumbing::CurlLibrary;
using Clock = std::chrono::steady_clock;

namespace {

// How long one poll may sleep when nothing else bounds it; cancellation wakes it anyway.
constexpr int kMaxPollMs = 1000;

// The characters HTTP allows in a header name. Space, colon and line ends are not among them, so a
// name cannot end early or run into a second line.
bool is_token_char(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
    return kExtra.find(static_cast<char>(c)) != std::string_view::npos;
}

// Tab (0x09) counts as a control character here, while bytes from 0x80 up do not. Callers cast to
// unsigned char first, since a negative char would compare as below 0x20.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Strips line ends at the back only, because libcurl hands over header lines with their "\r\n".
// The result is a view into the argument.
std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Loopback addresses never go through a proxy, whatever no_proxy says; a proxy between the
// engine and a loopback service would see its tokens.
std::string no_proxy_list(const plumbing::env::Reader& env) {
    auto value = env("no_proxy");
    // An empty lower-case variable counts as unset, so the upper-case one still applies.
    if (!value || value->empty()) value = env("NO_PROXY");
    std::string list = value.value_or("");
    // libcurl takes "*" as "no proxy at all" only when it is the whole list, so nothing may be
    // appended to it.
    if (list == "*") return list;
    if (!list.empty()) list += ',';
    list += "localhost,127.0.0.1,::1";
    return list;
}

// Wakes a transfer's poll from the cancelling thread. The multi handle is cleared under the
// mutex before it is destroyed, so a late callback never touches a freed handle.
struct Waker {
    const CurlLibrary* lib = nullptr;
    std::mutex mutex;
    CURLM* multi = nullptr;
    std::atomic<bool> cancelled{false};

    void fire() {
        // The flag goes up before the wake-up, so the loop finds it set when its poll returns. It
        // stays set even when the handle is already detached.
        cancelled.store(true);
        std::lock_guard lock(mutex);
        // The lock is held during the call, so `detach` waits for a wake-up under way.
        // `multi_wakeup` is made for use from another thread, and one sent before the poll starts
        // makes that poll return at once.
        if (multi != nullptr) lib->multi_wakeup(multi);
    }
    void detach() {
        std::lock_guard lock(mutex);
        multi = nullptr;
    }
};

// What the libcurl callbacks and the loop in `send` share for one request. The callbacks run
// inside `multi_perform` on the thread of `send`, so no lock is needed.
struct Transfer {
    const domain::interfaces::HttpHeadCallback* on_head = nullptr;
    const domain::interfaces::HttpBodyCallback* on_body = nullptr;
    int block_status = 0;  // status of the header block being read
    HttpHeaders block_headers;
    HttpResponseHead head;
    bool head_delivered = false;
    bool reader_stopped = false;
    // An exception must not unwind through libcurl's C frames. It is kept here while the callback
    // aborts the transfer, and `send` rethrows it afterwards.
    std::exception_ptr exception;
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_dl = 0;
    curl_off_t last_ul = 0;

    // Hands the head over once; false when its callback threw.
    bool deliver_head() {
        if (head_delivered) return true;
        // Set before the callback runs, so a callback that throws is not called a second time.
        head_delivered = true;
        head.status = block_status;
        head.headers = block_headers;
        if (on_head != nullptr && *on_head) {
            try {
                (*on_head)(head);
            } catch (...) {
                exception = std::current_exception();
                return false;
            }
        }
        return true;
    }
};

// Reads up to three digits after the first space: "HTTP/2 200" goes 2, 20, 200. A missing space or
// a non-digit gives 0, which `on_header_line` treats like an interim status and does not deliver.
int parse_status_line(std::string_view line) {
    // "HTTP/1.1 200 OK", "HTTP/2 200"
    auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    int status = 0;
    std::size_t i = space + 1;
    for (int n = 0; n < 3 && i < line.size(); ++n, ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

// libcurl calls this once for each complete header line. Returning anything other than the line's
// length makes it abort the transfer, so lines that are skipped still return `n`.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.last_activity = Clock::now();
    std::string_view line(data, n);
    if (t.head_delivered) return n;  // trailers after the body are not part of the head
    if (line.starts_with("HTTP/")) {
        t.block_status = parse_status_line(line);
        // A status line opens a new block, so the headers of an interim answer, such as a 100
        // before the 200, do not leak into the final head.
        t.block_headers.clear();
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        // End of a header block; interim (1xx) blocks are skipped.
        if (t.block_status >= 200 && !t.deliver_head()) return 0;
        return n;
    }
    // A line that starts with blank space continues the previous value: "X: a" followed by "  b"
    // becomes "a b".
    if ((line.front() == ' ' || line.front() == '\t') && !t.block_headers.empty()) {
        auto& last = t.block_headers.back().value;
        last += ' ';
        last += trim_ows(line);
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    // Only the first colon splits, so colons in the value survive. Repeated names stay separate
    // entries in the order received.
    t.block_headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    return n;
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.last_activity = Clock::now();
    // Body data can arrive with no head delivered when no block had a readable status of 200 or
    // more. The head goes out first with what was read, so the caller sees it before the body.
    if (!t.head_delivered && !t.deliver_head()) return 0;
    if (t.on_body == nullptr || !*t.on_body) return n;
    try {
        if (!(*t.on_body)(std::string_view(data, n))) {
            // libcurl reports a 0 return as a plain write error; this flag lets `send` tell a
            // reader's refusal from a real failure.
            t.reader_stopped = true;
            return 0;
        }
    } catch (...) {
        t.exception = std::current_exception();
        return 0;
    }
    return n;
}

// libcurl also calls this when nothing has moved, so only a changed byte count resets the idle
// clock. Uploaded bytes count too, which keeps a long request body from looking idle.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto& t = *static_cast<Transfer*>(user);
    if (dlnow != t.last_dl || ulnow != t.last_ul) {
        t.last_dl = dlnow;
        t.last_ul = ulnow;
        t.last_activity = Clock::now();
    }
    return 0;
}

struct CurlCleanup {
    const CurlLibrary* lib = nullptr;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    bool added = false;
    // The order matters: the easy handle leaves the multi handle before either is destroyed, and
    // the header list goes last because the easy handle refers to it without a copy.
    ~CurlCleanup() {
        if (added) lib->multi_remove_handle(multi, easy);
        if (easy != nullptr) lib->easy_cleanup(easy);
        if (multi != nullptr) lib->multi_cleanup(multi);
        if (headers != nullptr) lib->slist_free_all(headers);
    }
};

HttpError error(HttpErrorKind kind, std::string message, bool after_head) {
    return HttpError{kind, std::move(message), after_head};
}

// Raises zero and negative limits to 1 ms, because libcurl reads 0 as "use the default" for
// connecting and "no limit" for the whole transfer.
long as_curl_ms(std::chrono::milliseconds ms) { return static_cast<long>(std::max<std::int64_t>(ms.count(), 1)); }

} // namespace

std::optional<HttpError> check_request_headers(const HttpHeaders& headers) {
    for (const auto& h : headers) {
        if (h.name.empty() || !std::all_of(h.name.begin(), h.name.end(),
                                           [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
            return error(HttpErrorKind::HeaderRefused, "Refusing to send a header whose name is not a valid token.",
                         false);
        }
        // A line break inside a value would start another header line on the wire. The message
        // gives the name, already checked above, and leaves out the value, which may be a
        // credential.
        if (std::any_of(h.value.begin(), h.value.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); })) {
            return error(HttpErrorKind::HeaderRefused,
                         fmt::format("Refusing to send header {}: its value holds a control character", h.name), false);
        }
    }
    return std::nullopt;
}

// A libcurl share object holding the client's connection cache. libcurl asks for its lock
// around every use from any transfer, so concurrent requests may share it.
struct CurlHttpClient::ConnectionCache {
    const CurlLibrary* lib = nullptr;
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by libcurl's own enumerator.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<ConnectionCache*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<ConnectionCache*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }

    // On failure `share` stays null, which `send` checks before using the cache.
    explicit ConnectionCache(const CurlLibrary& library) : lib(&library) {
        share = lib->share_init();
        if (share == nullptr) return;
        lib->share_setopt(share, CURLSHOPT_USERDATA, this);
        lib->share_setopt(share, CURLSHOPT_LOCKFUNC, &ConnectionCache::lock);
        lib->share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ConnectionCache::unlock);
        if (lib->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
            lib->share_cleanup(share);
            share = nullptr;
        }
    }
    // `share_cleanup` may still call the lock functions; the mutexes are members, so they outlive
    // this body.
    ~ConnectionCache() {
        if (share != nullptr) lib->share_cleanup(share);
    }
    // The share object holds `this` as its user data, so the cache must stay at one address.
    ConnectionCache(const ConnectionCache&) = delete;
    ConnectionCache& operator=(const ConnectionCache&) = delete;
};

// libcurl is loaded by the first request, not here: a client is built by every engine,
// most of which answer many requests before (or without) one that goes over HTTP.
CurlHttpClient::CurlHttpClient(CurlHttpClientOptions options) : options_(std::move(options)) {}

CurlHttpClient::~CurlHttpClient() = default;

// Blocks until the transfer ends and runs both callbacks on the calling thread; what they throw
// comes out of here. Any final HTTP status, 404 or 500 included, is a success at this level.
HttpResult<HttpResponseHead> CurlHttpClient::send(const HttpRequest& request,
                                                  const domain::interfaces::HttpHeadCallback& on_head,
                                                  const domain::interfaces::HttpBodyCallback& on_body) {
    if (auto refused = check_request_headers(request.headers)) return std::unexpected(*refused);
    if (request.cancel != nullptr && request.cancel->is_cancelled()) {
        return std::unexpected(error(HttpErrorKind::Cancelled, "The request was cancelled.", false));
    }

    const auto library = plumbing::curl_library();
    if (!library) return std::unexpected(error(HttpErrorKind::Transport, library.error().message, false));
    const CurlLibrary& lib = **library;
    // Without a cache (none asked for, or libcurl could not make one) each request uses its
    // own connection, which is slower but otherwise the same.
    if (options_.max_connections) {
        // Concurrent first requests build the cache once. A share that could not be made is not
        // tried again for this client.
        std::call_once(cache_once_, [&] { cache_ = std::make_unique<ConnectionCache>(lib); });
    }

    CurlCleanup curl;
    curl.lib = &lib;
    curl.easy = lib.easy_init();
    curl.multi = lib.multi_init();
    if (curl.easy == nullptr || curl.multi == nullptr) {
        return std::unexpected(error(HttpErrorKind::Transport, "Could not start an HTTP transfer.", false));
    }

    Transfer transfer;
    transfer.on_head = &on_head;
    transfer.on_body = &on_body;
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string no_proxy = no_proxy_list(options_.env);

    for (const auto& h : request.headers) {
        // "Name;" is libcurl's way of sending a header with an empty value.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        // The append copies the text and returns null on failure with the old list intact, so
        // `curl.headers` is replaced only on success and the cleanup still frees what was built.
        curl_slist* next = lib.slist_append(curl.headers, line.c_str());
        if (next == nullptr) {
            return std::unexpected(error(HttpErrorKind::Transport, "Could not build the request headers.", false));
        }
        curl.headers = next;
    }
    // No "Expect: 100-continue" round trip before a body.
    if (curl_slist* next = lib.slist_append(curl.headers, "Expect:")) curl.headers = next;

    CURL* e = curl.easy;
    lib.easy_setopt(e, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for its time-outs, which does not suit a program with
    // several threads.
    lib.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A 3xx answer reaches the caller like any other, and the request's headers are not sent on to
    // the address it names.
    lib.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    lib.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    lib.easy_setopt(e, CURLOPT_NOPROXY, no_proxy.c_str());
    // Without this, a proxy's "200" reply to CONNECT would reach `on_header_line` and be delivered
    // as the head of the real answer.
    lib.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    lib.easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    if (cache_ && cache_->share != nullptr) {
        lib.easy_setopt(e, CURLOPT_SHARE, cache_->share);
        lib.easy_setopt(e, CURLOPT_MAXCONNECTS, static_cast<long>(*options_.max_connections));
        lib.multi_setopt(curl.multi, CURLMOPT_MAXCONNECTS, static_cast<long>(*options_.max_connections));
    }
    lib.easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
    lib.easy_setopt(e, CURLOPT_HTTPHEADER, curl.headers);
    if (request.method == HttpMethod::Post) {
        lib.easy_setopt(e, CURLOPT_POST, 1L);
        // The explicit size allows zero bytes in the body. libcurl does not copy the data, so
        // `request.body` must stay unchanged until `send` returns.
        lib.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        lib.easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    } else {
        lib.easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    // For each limit the request's own value wins over the client's. The idle limit is not given
    // to libcurl; the loop below enforces it.
    const auto connect_timeout = request.connect_timeout ? request.connect_timeout : options_.connect_timeout;
    const auto total_timeout = request.total_timeout ? request.total_timeout : options_.total_timeout;
    const auto idle_timeout = request.idle_timeout ? request.idle_timeout : options_.idle_timeout;
    if (connect_timeout) lib.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, as_curl_ms(*connect_timeout));
    if (total_timeout) lib.easy_setopt(e, CURLOPT_TIMEOUT_MS, as_curl_ms(*total_timeout));
    lib.easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header_line);
    lib.easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    lib.easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body_piece);
    lib.easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    lib.easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    lib.easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    // libcurl calls the progress function only when this is switched off.
    lib.easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

    if (lib.multi_add_handle(curl.multi, e) != CURLM_OK) {
        return std::unexpected(error(HttpErrorKind::Transport, "Could not start an HTTP transfer.", false));
    }
    // Set only after success, so the cleanup does not remove a handle that was never added.
    curl.added = true;

    // The cancel callback holds a share of the waker too, so the waker lives as long as either
    // side needs it.
    auto waker = std::make_shared<Waker>();
    waker->lib = &lib;
    waker->multi = curl.multi;
    std::optional<domain::types::ScopedCancelCallback> cancel_callback;
    if (request.cancel != nullptr) cancel_callback.emplace(*request.cancel, [waker] { waker->fire(); });
    // Whatever happens below, the callback is gone and the waker let go of the handle before
    // the handle is cleaned up.
    struct Unhook {
        std::optional<domain::types::ScopedCancelCallback>& callback;
        Waker& waker;
        ~Unhook() {
            callback.reset();
            waker.detach();
        }
    } unhook{cancel_callback, *waker};

    // Starts the idle clock afresh, so the time spent on setup does not count.
    transfer.last_activity = Clock::now();
    std::optional<HttpError> stopped;
    for (;;) {
        int running = 0;
        const CURLMcode mc = lib.multi_perform(curl.multi, &running);
        // Checked ahead of completion, so a request cancelled in the round in which it finishes is
        // still reported as cancelled.
        if (waker->cancelled.load()) {
            stopped = error(HttpErrorKind::Cancelled, "The request was cancelled.", transfer.head_delivered);
            break;
        }
        if (mc != CURLM_OK) {
            stopped = error(HttpErrorKind::Transport, lib.multi_strerror(mc), transfer.head_delivered);
            break;
        }
        if (running == 0) break;
        int wait_ms = kMaxPollMs;
        // With the body-only setting, waiting for the head is not bounded by this limit; the clock
        // then runs from the last activity, which includes the header lines.
        if (idle_timeout && (!request.idle_timeout_body_only || transfer.head_delivered)) {
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - transfer.last_activity);
            if (idle >= *idle_timeout) {
                stopped = error(HttpErrorKind::Timeout,
                                fmt::format("No data received for {} ms", idle_timeout->count()),
                                transfer.head_delivered);
                break;
            }
            // Sleeps no longer than the idle limit has left. The extra millisecond makes up for
            // `idle` being rounded down: with a limit of 60000 and 59500 passed, the poll waits
            // 501 ms, not the usual 1000.
            wait_ms = static_cast<int>(std::min<std::int64_t>(wait_ms, (*idle_timeout - idle).count() + 1));
        }
        lib.multi_poll(curl.multi, nullptr, 0, wait_ms, nullptr);
    }

    CURLcode result = CURLE_OK;
    // A transfer stopped by the loop has not finished, so libcurl has no result for it.
    if (!stopped) {
        int left = 0;
        while (CURLMsg* msg = lib.multi_info_read(curl.multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
        }
    }

    // Unwinding releases the cancel callback before the handles, as a normal return does.
    if (transfer.exception) std::rethrow_exception(transfer.exception);
    if (stopped) return std::unexpected(*stopped);
    // Must come before the `result` check, which would otherwise report the refusal as a transport
    // error.
    if (transfer.reader_stopped) {
        return std::unexpected(error(HttpErrorKind::Aborted, "The response body was refused by its reader.", true));
    }
    if (result != CURLE_OK) {
        // The error buffer holds the more detailed text but can be empty; the generic text for the
        // code then stands in.
        std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(lib.easy_strerror(result));
        const auto kind = result == CURLE_OPERATION_TIMEDOUT ? HttpErrorKind::Timeout : HttpErrorKind::Transport;
        return std::unexpected(error(kind, std::move(text), transfer.head_delivered));
    }
    // The transfer succeeded without a deliverable head, so libcurl's own response code replaces
    // the parsed status. `deliver_head` fails only when the callback threw, so there is an
    // exception to rethrow.
    if (!transfer.head_delivered) {
        long code = 0;
        lib.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
        transfer.block_status = static_cast<int>(code);
        if (!transfer.deliver_head()) std::rethrow_exception(transfer.exception);
    }
    return std::move(transfer.head);
}

} // namespace dz::infrastructure
