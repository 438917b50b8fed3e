// The en4 command line.
#pragma once

namespace en4 {

// Exit status: 0 done; 1 the module could not be loaded or output not
// written; 2 usage error; 3 a file or standard input could not be read, or
// standard input is over its cap (or, in trace mode, an output call without
// its user values); 4 not an Enable Word Processor 4.x document.
int Main(int argc, char** argv);

}  // namespace en4
