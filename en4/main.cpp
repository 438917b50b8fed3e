/*
 * Passes the arguments to en4::Main and returns its exit status.
 */
#include "en4/app.h"

int main(int argc, char** argv) { return en4::Main(argc, argv); }
