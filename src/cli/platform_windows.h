// Windows: watch's wait, with the call that ends each of its pauses
// replaceable so that a test can make it fail as the platform's can.
#pragma once

#include "watch_events.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <memory>

namespace zidovizez::cli {

// MsgWaitForMultipleObjects, as watch calls it.
using MessageWait = std::function<DWORD(DWORD count, const HANDLE *handles, DWORD milliseconds, DWORD wakeMask)>;

std::unique_ptr<WatchWait> WatchWaitWith(MessageWait wait);

} // namespace zidovizez::cli
