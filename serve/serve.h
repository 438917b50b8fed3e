// en4 serve: a conversion service over HTTP that answers the core calls of
// Apache Tika's server (PUT /tika, /rmeta, /meta, /detect/stream, GET
// /version, the multipart form variants) and our own PUT /convert/{mode}.
// Documents come as request bodies and are converted in memory through the
// conversion core: no file is written and no path from a request is opened.
#pragma once

#include <cstdint>
#include <string>

#include "convert/convert.h"
#include "hostcore/entries.h"

namespace serve {

struct Options {
    std::string host = "127.0.0.1";  // loopback unless another address is asked for
    int port = 9998;                 // 0: any free port (the one taken is logged)
    unsigned workers = 0;            // conversions at once; 0: one per core
    unsigned queue = 0;              // requests read and waiting for a worker; 0: 4 per worker
    unsigned connections = 0;        // connections held at once; 0: 1024
    unsigned perAddress = 0;         // of them from one client address; 0: an eighth, at least 16
    std::uint64_t maxBodyBytes = 64ull << 20;
    double timeLimitSeconds = 60;    // from a request's first byte to its answer
    double readTimeoutSeconds = 5;   // the longest silence of a client while it sends
    double keepAliveSeconds = 5;     // how long an idle connection is kept
    double graceSeconds = 10;        // how long a stop waits for the requests in flight
};

// What every request shares, read-only while the service runs: the module's
// entry points and the modes a host offers (the office ones when loaded).
struct Setup {
    const hostcore::Entries* entries = nullptr;
    std::uint32_t filterId = 0;
    const convert::ModeTable* modes = nullptr;
    std::string version;        // en4's, for GET /version
    std::string officeMissing;  // why the office modes are not offered, "" when they are
    std::string openApi;        // the service's OpenAPI description, for GET /openapi.yaml; "" when not installed
};

// Serves until SIGTERM, SIGINT or SIGHUP; then stops accepting, lets the requests in
// flight finish within the grace period and returns the exit status: 0, or 1
// when the address cannot be taken or requests were still running when the
// grace period ran out. Messages and the access log go to standard error.
int Run(const Setup& setup, const Options& options);

}  // namespace serve
