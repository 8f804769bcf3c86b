#pragma once
// The receiver's sessions count themselves for the allocator trim of core/session_memory.h.

#include "core/session_memory.h"

namespace syslog::detail {

using core::LiveSessions;
using core::SessionClosed;
using core::SessionOpened;
using core::TrimPolicy;
using core::Trims;

}  // namespace syslog::detail
