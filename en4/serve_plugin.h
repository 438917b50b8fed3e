// en4 serve as a plugin beside the module, libenable4-serve.so, loaded only
// for the serve command: the HTTP library and what it brings (TLS,
// compression) are then never loaded by en4's other commands. Built from the
// same tree as en4; it answers only a program of its own version.
#pragma once

// The symbol en4 looks up, and its type.
#define EN4_SERVE_PLUGIN_ENTRY "en4_serve_main"
typedef int (*En4ServeMainFn)(const char* version, int argc, char** argv);

inline constexpr const char* kServePluginFileName = "libenable4-serve.so";

// The serve command's exit status (argv[0] is "serve"), or -1 when version is
// not the plugin's own.
extern "C" __attribute__((visibility("default"))) int en4_serve_main(const char* version, int argc, char** argv);
