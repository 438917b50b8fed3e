#include "serve/static_files.h"
#include "serve/calls.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>

namespace serve {

namespace {

struct Type {
    std::string_view extension;
    const char* contentType;
};

// The types the page is made of; a name of another is never served.
constexpr Type kTypes[] = {
    {".html", "text/html; charset=UTF-8"},
    {".js", "text/javascript; charset=UTF-8"},
    {".wasm", "application/wasm"},
    {".css", "text/css; charset=UTF-8"},
};

const char* TypeOf(std::string_view name) {
    if (name.empty() || name.front() == '.') return nullptr;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain) return nullptr;
    }
    for (const Type& t : kTypes) {
        if (name.size() > t.extension.size() && name.ends_with(t.extension)) return t.contentType;
    }
    return nullptr;
}

// The page's folder: <datadir>/enable4/web from the program's own folder
// (bin/ once installed, out/ in the build tree, both one step below the
// folder that holds share/).
std::string PageFolder() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    std::string dir(exe, static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    return dir + "../share/enable4/web/";
}

// As every error of the service: a JSON object of the status and the
// reason, the name the request gave shown escaped in it.
void NotFound(httplib::Response& res, std::string_view name) {
    const Reply r = ErrorReply(404, "no file " + std::string(name.substr(0, 200)) + " in the page");
    res.status = r.status;
    res.set_content(r.body, r.type);
}

}  // namespace

void AnswerPageFile(std::string_view tail, httplib::Response& res) {
    const std::string_view name = tail.empty() ? std::string_view("index.html") : tail;
    const char* type = TypeOf(name);
    if (type == nullptr) return NotFound(res, "of that name");
    static const std::string folder = PageFolder();
    std::ifstream in(folder + std::string(name), std::ios::binary);
    if (!in) return NotFound(res, name);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in.good() && !in.eof()) return NotFound(res, name);
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(bytes.str(), type);
}

}  // namespace serve
