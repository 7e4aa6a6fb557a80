#include "common/setup_failure.h"
#include "common/standard_descriptors.h"
#include "runner/show.h"

int main(int argc, char** argv) {
    // Before anything is opened: rada.wav must never become standard output.
    if (!open_closed_standard_descriptors()) return SETUP_FAILURE_STATUS;
    run_show(argc, argv);
}
