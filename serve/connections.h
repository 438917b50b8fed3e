// The connections of the service over cpp-httplib. httplib parses the heads
// we have judged and writes answers; the rest is ours. One gate thread holds
// every connection in an event loop while it is idle or sends a head (and a
// small body): a slow client costs a socket, never a thread. The gate judges
// each head strictly (framing.h), with a deadline for the head as a whole,
// a limit of connections per client address, and idle connections reaped
// first when every connection is taken. A request whose head has come goes
// to a fixed set of request threads, which read its body at a minimum rate,
// hand it to the workers and write the answer; the connection then goes
// back to the gate for its next request.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "serve/calls.h"
#include "serve/limits.h"
#include "serve/metrics.h"
#include "serve/serve.h"

namespace serve {

// What the request thread knows of the request it is serving.
struct RequestState {
    int sock = -1;
    Clock::time_point start;
    Clock::time_point deadline;
    bool timedOut = false;  // a read waited past the silence limit, the body's rate or the deadline
    bool tooLarge = false;  // a chunk took the body past the limit
    bool malformed = false; // the chunks are not well formed (fault says how)
    const char* fault = "";
    bool close = false;     // the connection ends after this answer
    bool linger = false;    // and its client may still be sending a body nobody reads
    // Set by the routes once the headers are judged.
    bool routed = false;    // prepared holds the call
    bool form = false;      // the document is the file of a multipart/form-data body
    Prepared prepared;
    std::string contentType;  // the request's, moved out of httplib's sight
    metrics::Refusal refusal = metrics::Refusal::kNone;  // what the routes refused it for, if anything
};

// The request of this thread (null on other threads).
extern thread_local RequestState* t_request;

// Ends the connection after this answer, its body maybe still coming: it is
// read and dropped for a moment, so that the client sees the answer.
void CloseAfter(httplib::Response& res, RequestState& state);

class Connections;
struct Task;

// The server: httplib's request parsing and answer writing behind our gate.
class HttpServer final : public httplib::Server {
public:
    // stopFd: an eventfd that a stop makes readable, waking the gate.
    HttpServer(const serve::Options& options, const RequestLimits& limits, int stopFd);
    ~HttpServer() override;

    std::atomic<bool> stopping{false};
    std::atomic<int> inFlight{0};

    // The statuses of answers httplib made itself (its error handler).
    void FixError(httplib::Response& res) const;
    // The last word on each answer (post-routing): whether its connection
    // ends after it.
    void Finish(httplib::Response& res) const;
    // The access log line of an answer.
    void Access(const httplib::Request& req, const httplib::Response& res) const;

    // One request of a connection, on a request thread.
    void Serve(Task& task);

private:
    // Called by httplib's listening thread for each accepted socket: it is
    // handed to the gate.
    bool process_and_close_socket(socket_t sock) override;

    RequestLimits limits_;
    std::unique_ptr<Connections> connections_;
};

}  // namespace serve
