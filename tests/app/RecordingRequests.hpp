#pragma once
// A fake for code that sends a request and is answered later: each request is kept with its
// completion until the test answers it, fails it or forgets it. Its requests read as a sequence
// (`front`, `back`, `[i]`, a range), oldest first. A request to a method the runtime client's
// table does not list fails the test: the table names every method the application sends (the
// engine's test of its worker reads only that table).

#include <algorithm>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"

namespace vaveviv::testing {

// A request to a named method, as most senders make them.
struct MethodRequest {
    std::string method;
    core::Json params;
};

// What becomes of a request once answered: kept in the sequence (marked answered), or dropped
// from it, so the sequence holds only what still waits.
enum class Answered { kept, dropped };

template <class Request, class Result = core::RequestResult> class RecordingRequests {
public:
    using Completion = std::function<void(Result)>;
    struct Sent : Request {
        Completion completion;
        bool answered = false;
    };

    explicit RecordingRequests(Answered answered = Answered::kept) : answered_(answered) {}

    Sent& send(Request request, Completion completion) {
        expectListed(request);
        sent_.push_back(Sent{std::move(request), std::move(completion), false});
        return sent_.back();
    }
    // A request the sender had answered inside the call: kept only to be seen.
    void sendAnswered(Request request) {
        expectListed(request);
        if (answered_ == Answered::kept) sent_.push_back(Sent{std::move(request), {}, true});
    }

    // Answers `request`; false when there is none or it was answered already. The completion
    // runs after the request is marked (or dropped), so it may send, answer or forget others;
    // a kept request keeps its completion, for a test that replays a late answer by hand.
    bool answer(Sent* request, Result result) {
        if (!request || request->answered || !request->completion) return false;
        Completion done = request->completion;
        request->answered = true;
        if (answered_ == Answered::dropped) {
            const auto at = std::find_if(sent_.begin(), sent_.end(),
                                         [&](const Sent& s) { return &s == request; });
            if (at != sent_.end()) sent_.erase(at);
        }
        done(std::move(result));
        return true;
    }
    // Answers the latest request sent; false when it was answered already.
    bool answerLast(Result result) {
        return answer(sent_.empty() ? nullptr : &sent_.back(), std::move(result));
    }
    // Fails `request` with `error` (the result's error, or what makes one).
    template <class Error> bool fail(Sent* request, Error error) {
        return answer(request, Result(std::unexpect, std::move(error)));
    }
    template <class Error> bool failLast(Error error) {
        return fail(sent_.empty() ? nullptr : &sent_.back(), std::move(error));
    }
    // Drops every request, answered or not, without answering it.
    void forget() { sent_.clear(); }

    // Requests to named methods.
    Sent* pending(const std::string& method) requires requires(const Request& r) { r.method; }
    {
        for (auto& s : sent_)
            if (!s.answered && s.method == method) return &s;
        return nullptr;
    }
    const Sent* pending(const std::string& method) const requires requires(const Request& r) {
        r.method;
    }
    {
        for (const auto& s : sent_)
            if (!s.answered && s.method == method) return &s;
        return nullptr;
    }
    // The latest request of `method`, answered or not; none when there was none.
    const Sent* last(const std::string& method) const requires requires(const Request& r) {
        r.method;
    }
    {
        for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
            if (it->method == method) return &*it;
        return nullptr;
    }
    // Answers the oldest unanswered request of `method`.
    bool answer(const std::string& method, Result result) requires requires(const Request& r) {
        r.method;
    }
    { return answer(pending(method), std::move(result)); }
    template <class Error>
    bool fail(const std::string& method, Error error) requires requires(const Request& r) {
        r.method;
    }
    { return fail(pending(method), std::move(error)); }
    std::vector<std::string> methods() const requires requires(const Request& r) { r.method; }
    {
        std::vector<std::string> names;
        for (const auto& s : sent_) names.push_back(s.method);
        return names;
    }
    std::size_t count(const std::string& method) const requires requires(const Request& r) {
        r.method;
    }
    {
        return static_cast<std::size_t>(std::count_if(
            sent_.begin(), sent_.end(), [&](const Sent& s) { return s.method == method; }));
    }

    // The requests as a sequence; a deque, so what a test holds stays put while more is sent.
    std::size_t size() const { return sent_.size(); }
    bool empty() const { return sent_.empty(); }
    Sent& front() { return sent_.front(); }
    const Sent& front() const { return sent_.front(); }
    Sent& back() { return sent_.back(); }
    const Sent& back() const { return sent_.back(); }
    Sent& operator[](std::size_t i) { return sent_[i]; }
    const Sent& operator[](std::size_t i) const { return sent_[i]; }
    Sent& at(std::size_t i) { return sent_.at(i); }
    const Sent& at(std::size_t i) const { return sent_.at(i); }
    auto begin() { return sent_.begin(); }
    auto end() { return sent_.end(); }
    auto begin() const { return sent_.begin(); }
    auto end() const { return sent_.end(); }
    auto rbegin() { return sent_.rbegin(); }
    auto rend() { return sent_.rend(); }
    auto rbegin() const { return sent_.rbegin(); }
    auto rend() const { return sent_.rend(); }

private:
    static void expectListed(const Request& request) {
        if constexpr (requires { request.method; }) {
            const auto rows = core::RuntimeClient::methods();
            EXPECT_NE(std::ranges::find(rows, std::string_view(request.method), &core::RuntimeMethod::name), rows.end())
                << request.method << " is sent but not listed in RuntimeClient::methods()";
        }
    }

    Answered answered_;
    std::deque<Sent> sent_;
};

} // namespace vaveviv::testing
