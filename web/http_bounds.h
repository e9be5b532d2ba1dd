#pragma once
// The bounds of one HTTP exchange, for callers that must not be held by a slow or hostile server (the
// engine). The routine gives them to its transport too, so that a blocking step ends within them.

#include <atomic>
#include <cstddef>

namespace vestrel {

struct HttpBounds {
    // A body larger than this fails the request with 713 and an empty result; 0: no cap.
    std::size_t max_body_bytes = 0;
    // The whole exchange, redirects included, ends within this many seconds: 712 before the response
    // arrived, 713 while its body was read. 0: only the per-step time-outs.
    int deadline_seconds = 0;
    // Looked at at least every 100 ms; once set, the exchange ends at once with 712.
    const std::atomic<bool>* cancel = nullptr;
    // A redirect to another origin is not followed and fails the request (HttpError::left_origin): the
    // result is empty, the status is the redirect's own ("302 Found") and the location its target.
    bool same_origin_only = false;
};

} // namespace vestrel
