#include "ui/version.hpp"

namespace dz::ui {

std::string version_line() { return std::string(kProgramName) + " " + kProgramVersion; }

} // namespace dz::ui
