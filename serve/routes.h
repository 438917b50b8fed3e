// The routes of the service: the table of its calls (path, method, the types
// it answers in, what answers it), the checks made of a request's head
// before a byte of its body is read, the body read as it comes and handed
// to the work queue, and the wait for its answer.
#pragma once

#include <httplib.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "serve/calls.h"
#include "serve/connections.h"
#include "serve/limits.h"
#include "serve/serve.h"
#include "serve/work_queue.h"

namespace serve {

// The methods the calls of a path take, as a 405's Allow names them ("GET,
// HEAD" for none: what every path of the service may be asked).
std::string AllowOf(std::string_view path);

class Service {
public:
    Service(const Setup& setup, const Options& options);

    // httplib's pre-routing handler: the call's checks, the answer to
    // GET /version, and the request's headers made fit for the body's read.
    httplib::Server::HandlerResponse PreRouting(httplib::Request& req, httplib::Response& res);
    // httplib's Expect: 100-continue handler: 100 when the body may come.
    int Expect(const httplib::Request& req, httplib::Response& res);
    // The body, read as it comes, then the answer from a worker.
    void Handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);

    void StopWorkers() { workers_.Stop(); }

private:
    // Before a byte of the body is read: which call, which view, whether the
    // body may come. False with res set to the answer otherwise.
    bool Check(const httplib::Request& req, httplib::Response& res, RequestState& state);

    Calls calls_;
    RequestLimits limits_;
    Workers workers_;
    // The views Tika's text call offers and their types, in the order of
    // the mode table: the first is the answer to a request without Accept.
    std::vector<const convert::ModeInfo*> tikaViews_;
    std::vector<const char*> tikaTypes_;
};

}  // namespace serve
