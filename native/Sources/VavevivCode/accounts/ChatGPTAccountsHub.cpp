/*
 * Holds the hub as a function-local static, built on first use.
 */
#include "VavevivCode/accounts/ChatGPTAccountsHub.hpp"

namespace vaveviv::app {

ChatGPTAccountsHub& ChatGPTAccountsHub::instance() {
    static ChatGPTAccountsHub hub;
    return hub;
}

} // namespace vaveviv::app
