#pragma once
// The user configuration store moved to "ui/user_config.hpp". This name stays only so that
// code written against it still builds; include the new header instead.

#include "ui/user_config.hpp"
