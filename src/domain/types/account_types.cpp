#include "domain/types/account_types.hpp"

#include <algorithm>

#include "plumbing/utf8.hpp"

namespace dz::domain::types {

std::vector<ChatGptAccountSummary> ChatGptAccountStoreData::summaries(const ChatGptAccountStoreData& data,
                                                                      std::uint64_t now_ms) {
    std::vector<ChatGptAccountSummary> out;
    const std::size_t count = std::min(data.accounts.size(), kMaxSummaries);
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& account = data.accounts[i];
        ChatGptAccountSummary s;
        s.id = account.id;
        s.label = std::string(plumbing::utf8::truncate_to_chars(account.label, kLabelChars));
        if (account.plan_type) {
            s.plan_type = std::string(plumbing::utf8::truncate_to_chars(*account.plan_type, kPlanTypeChars));
        }
        s.active = data.active_id.has_value() && *data.active_id == account.id;
        s.limited = account.limited_until_ms.has_value() && *account.limited_until_ms > now_ms;
        if (s.limited) s.limited_until = account.limited_until_ms;
        s.limit_estimated = account.limit_estimated;
        s.can_refresh = account.refresh_token.has_value() && !account.refresh_token->empty();
        out.push_back(std::move(s));
    }
    return out;
}

const ChatGptAccountCredentials* ChatGptAccountStoreData::active_account() const {
    if (accounts.empty()) return nullptr;
    if (active_id) {
        if (const auto* found = find(*active_id)) return found;
    }
    return &accounts.front();
}

ChatGptAccountCredentials* ChatGptAccountStoreData::find(std::string_view id) {
    auto it = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.id == id; });
    return it == accounts.end() ? nullptr : &*it;
}

const ChatGptAccountCredentials* ChatGptAccountStoreData::find(std::string_view id) const {
    auto it = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.id == id; });
    return it == accounts.end() ? nullptr : &*it;
}

} // namespace dz::domain::types
