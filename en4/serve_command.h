// en4 serve: the conversion service's command line.
#pragma once

namespace en4 {

// argv[0] is "serve". Exit status: 0 stopped by SIGTERM or SIGINT with
// every request answered; 1 the module could not be loaded, the address
// could not be taken, or requests were cut off at the end of the grace
// period; 2 usage error.
int ServeMain(int argc, char** argv);

}  // namespace en4
