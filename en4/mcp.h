// en4 mcp: the conversions as tools of a Model Context Protocol server,
// JSON-RPC 2.0 messages one a line on standard input and output, as an
// assistant's client starts a local server.
#pragma once

namespace en4 {

// argv[0] is "mcp". Returns the exit status: 0 when standard input ends.
int RunMcp(int argc, char** argv, const char* version);

}  // namespace en4
