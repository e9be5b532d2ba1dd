#pragma once
// The engine's service seam over the program's HTTP request routine. Every request handles the calling
// thread's messages while it works (engine/pump_wait.h), as every wait of an engine thread does.

#include "engine/service.h"

namespace vestrel {

class HttpRequestService : public ServiceHttp {
public:
    HttpResponse request(HttpRequest request) override;
};

} // namespace vestrel
