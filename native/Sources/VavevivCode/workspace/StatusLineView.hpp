#pragma once
// The status line's Stop, drawn the same way in the toolbar and in the composer's row.

#include <QPushButton>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/LiteralLabel.hpp"
#include "VavevivCodeCore/workspace/StatusLine.hpp"

namespace vaveviv::app {

inline void showStop(QPushButton& stop, const core::StatusLine& line) {
    stop.setText(literalLabel(qt(line.stopTitle)));
    stop.setEnabled(line.stopEnabled);
}

} // namespace vaveviv::app
