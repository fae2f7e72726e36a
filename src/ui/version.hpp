#pragma once
#include <string>

namespace dz::ui {

inline constexpr const char* kProgramName = "dovozad-udiza";
inline constexpr const char* kProgramVersion = "1.1.0";

// "dovozad-udiza 1.1.0", without a line feed.
std::string version_line();

} // namespace dz::ui
