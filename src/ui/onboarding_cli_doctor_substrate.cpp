// The doctor's look at the engine a workspace would get.

#include "ui/onboarding_cli.hpp"

namespace dz::ui::onboarding_cli {

SubstrateReport inspect_default_substrate(const std::filesystem::path&) {
    return SubstrateReport{};
}

} // namespace dz::ui::onboarding_cli
