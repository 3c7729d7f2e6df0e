/*
 * Passes the arguments to runListener() and exits with its result.
 */
#include "ombrel-listen/Entry.hpp"

int main(int argc, char **argv) {
    return ombrel::runListener(argc, argv);
}
