/*
 * Passes each request to http_exchange, handling the calling thread's messages meanwhile.
 */
#include "engine/service_http.h"

#include "engine/pump_wait.h"

namespace vestrel {

HttpResponse HttpRequestService::request(HttpRequest request) {
    request.handle_messages = process_messages;
    return http_exchange(request);
}

} // namespace vestrel
