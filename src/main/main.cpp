/*
 * Hands the whole process to run(), which does not return.
 */
#include "lib/run.hpp"

int main() { velmar::run(); }
