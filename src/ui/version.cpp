/*
 * Joins the program name and version with one space between.
 */
#include "ui/version.hpp"

namespace dz::ui {

std::string version_line() {
    std::string line = kProgramName;
    line += ' ';
    line += kProgramVersion;
    return line;
}

} // namespace dz::ui
