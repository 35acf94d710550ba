// What a start-up probe reports once its window is first idle.
#pragma once

// Prints the time since the process started and its peak resident memory so
// far, one line: "ready_ms=... peak_rss_kb=...".
void ReportReady();
