/*
 * Hands control to entry_point, which never returns to main.
 */
#include "app/run.h"

int main() { parvela::entry_point(); }
