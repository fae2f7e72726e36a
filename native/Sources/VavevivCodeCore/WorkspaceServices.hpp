#pragma once
// The neighbours a workspace window works with, as far as its core depends on them.

#include "VavevivCodeCore/ModelPicker.hpp"
#include "VavevivCodeCore/ProjectRunView.hpp"
#include "VavevivCodeCore/ReasoningPicker.hpp"
#include "VavevivCodeCore/TurnReceiptPresentation.hpp"
#include "VavevivCodeCore/WalkthroughView.hpp"
#include "VavevivCodeCore/WorkspaceNavigation.hpp"
#include "VavevivCodeCore/WorkspaceProbe.hpp"
