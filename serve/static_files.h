// The page that reads documents in the browser, as the service hands it
// out: GET / sends the browser to /web/, and GET /web/NAME answers the
// page's own files from its installed folder (<datadir>/enable4/web beside
// en4, the same in the build tree).
#pragma once

#include <httplib.h>

#include <string_view>

namespace serve {

// Sets res to the answer for the page's file named tail (the path after
// /web/; "" is index.html). Only a plain name of the folder is taken: no
// folder, no dot first, nothing but letters, digits, '.', '-' and '_', and
// a type the page is made of; else 404, as for a file the folder lacks.
void AnswerPageFile(std::string_view tail, httplib::Response& res);

}  // namespace serve
