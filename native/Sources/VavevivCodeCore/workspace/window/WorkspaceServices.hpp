#pragma once
// The neighbours a workspace window works with, as far as its core depends on them.

#include "VavevivCodeCore/models/ModelPicker.hpp"
#include "VavevivCodeCore/models/ReasoningPicker.hpp"
#include "VavevivCodeCore/probe/WorkspaceProbe.hpp"
#include "VavevivCodeCore/project_run/ProjectRunView.hpp"
#include "VavevivCodeCore/transcript/TurnReceiptPresentation.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughView.hpp"
#include "VavevivCodeCore/workspace/WorkspaceNavigation.hpp"
