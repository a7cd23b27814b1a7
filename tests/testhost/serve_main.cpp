// `tarnwick-testhost serve ...` runs as this program (the test host executes it in its place).
#include "serve.h"

int main(int argc, char** argv) { return tarnwick::testhost::serve(argc, argv); }
