#include "domain/types/progress.hpp"

namespace dz::domain::types {

std::string_view progress_phase_name(ProgressPhase phase) { return plumbing::json::enum_text(phase); }

std::string_view progress_status_name(ProgressStatus status) { return plumbing::json::enum_text(status); }

} // namespace dz::domain::types
