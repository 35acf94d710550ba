/*
 * Waits for a first real device change, then keeps gathering into the same changes until a quiet
 * spell or the burst limit, so the caller gets one Changed for the lot.
 */
#include "watch_events.h"

namespace zidovizez::cli {

WaitResult SettleBurst(const WaitOnce &waitOnce, std::optional<std::chrono::milliseconds> timeout,
                       DeviceChanges &changes)
{
    using namespace std::chrono;
    const auto start = steady_clock::now();
    for (;;) {
        std::optional<milliseconds> left;
        if (timeout) {
            // Measured from the start, so empty Changed results do not extend the wait. With 1000
            // ms asked and 1200 gone, this gives 0.
            left = std::max(milliseconds(0), *timeout - duration_cast<milliseconds>(steady_clock::now() - start));
        }
        const WaitResult result = waitOnce(left, changes);
        if (result != WaitResult::Changed)
            return result;
        if (changes.Any())
            break;
    }
    const auto burst = steady_clock::now();
    while (steady_clock::now() - burst < MaxBurstTime) {
        const WaitResult result = waitOnce(QuietTime, changes);
        if (result == WaitResult::Stopped || result == WaitResult::Failed)
            return result;
        if (result == WaitResult::TimedOut)
            break;
    }
    return WaitResult::Changed;
}

} // namespace zidovizez::cli
