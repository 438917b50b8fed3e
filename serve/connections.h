// The connections of the service over cpp-httplib. httplib parses requests
// and writes answers; the loop over each connection is ours: a fixed set of
// connection threads reads requests and writes answers, with a silence limit
// on every read and one deadline for each request; a connection that finds
// them all busy is answered 503 at once and closed, unread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "serve/calls.h"
#include "serve/limits.h"
#include "serve/serve.h"

namespace serve {

// What the connection thread knows of the request it is reading.
struct RequestState {
    int sock = -1;
    Clock::time_point start;
    Clock::time_point deadline;
    bool timedOut = false;  // a read waited past the silence limit or the deadline
    bool close = false;     // the connection ends after this answer
    bool linger = false;    // and its client may still be sending a body nobody reads
    // Set by the routes once the headers are judged.
    bool routed = false;    // prepared holds the call
    bool form = false;      // the document is the file of a multipart/form-data body
    Prepared prepared;
    std::string contentType;  // the request's, moved out of httplib's sight
};

// The request of this connection thread (null on other threads).
extern thread_local RequestState* t_request;

// Ends the connection after this answer, its body maybe still coming: it is
// read and dropped for a moment, so that the client sees the answer.
void CloseAfter(httplib::Response& res, RequestState& state);

// The server: httplib's request parsing and answer writing inside our own
// loop over each connection, on options.connections threads.
class HttpServer final : public httplib::Server {
public:
    // stopFd: an eventfd that a stop makes readable, ending the waits of
    // idle connections.
    HttpServer(const serve::Options& options, const RequestLimits& limits, int stopFd);

    std::atomic<bool> stopping{false};
    std::atomic<int> inFlight{0};

    // The statuses of answers httplib made itself (its error handler).
    void FixError(httplib::Response& res) const;
    // The last word on each answer (post-routing): whether its connection
    // ends after it.
    void Finish(httplib::Response& res) const;
    // The access log line of an answer.
    void Access(const httplib::Request& req, const httplib::Response& res) const;

private:
    // Overrides httplib's own loop (a virtual of httplib::Server).
    bool process_and_close_socket(socket_t sock) override;
    // True when the client has sent something; false at the limit or a stop.
    bool WaitRequest(int sock, Clock::duration wait) const;
    void Overflow(int sock) const;

    RequestLimits limits_;
    Clock::duration keepAlive_;
    int stopFd_;
};

}  // namespace serve
