#include "runner/show.h"

int main(int argc, char** argv) { run_show(argc, argv); }
