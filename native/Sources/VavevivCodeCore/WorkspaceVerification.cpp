/*
 * Gives every run record an empty verification label without reading it.
 */
#include "VavevivCodeCore/WorkspaceVerification.hpp"

namespace vaveviv::core {

std::string WorkspaceVerificationPresentation::label(const Json&) { return {}; }

} // namespace vaveviv::core
